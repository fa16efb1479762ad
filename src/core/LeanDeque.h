// A first-in first-out queue that holds no memory while it is empty.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

namespace qv {

// std::deque takes a map and a 512-byte block when it is made and keeps them after it drains; the queues
// of an idle link or session (send rotations, stream buffers, waiting senders) are empty nearly always and
// number in the dozens per device. This one makes its deque on the first item and drops it when the last
// one leaves, which costs a queue that keeps draining two small allocations per refill.
template <class T>
class LeanDeque {
 public:
  using iterator = typename std::deque<T>::iterator;
  using const_iterator = typename std::deque<T>::const_iterator;

  LeanDeque() = default;
  LeanDeque(LeanDeque&&) noexcept = default;
  LeanDeque& operator=(LeanDeque&&) noexcept = default;
  LeanDeque(const LeanDeque& other) : items_(other.empty() ? nullptr : std::make_unique<std::deque<T>>(*other.items_)) {}
  LeanDeque& operator=(const LeanDeque& other) {
    if (this != &other) *this = LeanDeque(other);
    return *this;
  }

  bool empty() const { return !items_ || items_->empty(); }
  std::size_t size() const { return items_ ? items_->size() : 0; }

  T& front() { return items_->front(); }
  const T& front() const { return items_->front(); }
  T& back() { return items_->back(); }
  const T& back() const { return items_->back(); }

  void push_back(T value) { made().push_back(std::move(value)); }
  template <class... Arguments>
  T& emplace_back(Arguments&&... arguments) {
    return made().emplace_back(std::forward<Arguments>(arguments)...);
  }
  void pop_front() {
    items_->pop_front();
    if (items_->empty()) items_.reset();
  }
  iterator erase(const_iterator position) {
    auto next = items_->erase(position);
    if (!items_->empty()) return next;
    items_.reset();
    return iterator();
  }
  void clear() { items_.reset(); }

  iterator begin() { return items_ ? items_->begin() : iterator(); }
  iterator end() { return items_ ? items_->end() : iterator(); }
  const_iterator begin() const { return items_ ? items_->cbegin() : const_iterator(); }
  const_iterator end() const { return items_ ? items_->cend() : const_iterator(); }

 private:
  std::deque<T>& made() {
    if (!items_) items_ = std::make_unique<std::deque<T>>();
    return *items_;
  }

  std::unique_ptr<std::deque<T>> items_;
};

}  // namespace qv
