// A process-wide shared object that tests replace: the log sink and the signpost recorder.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace qv::platform::detail {

template <class T>
class ReplaceableShared {
 public:
  // The current object; `makeDefault` fills an empty slot first when it is given.
  template <class MakeDefault>
  std::shared_ptr<T> get(MakeDefault makeDefault) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = makeDefault();
    return value_;
  }
  std::shared_ptr<T> get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace qv::platform::detail
