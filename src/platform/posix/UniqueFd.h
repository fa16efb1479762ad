// A descriptor that owns itself: closed when its owner lets go of it, moved but never copied.
#pragma once

#include <utility>

#include "platform/posix/SystemError.h"

namespace qv::platform::posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership of `descriptor`; a negative one is the empty descriptor.
  explicit UniqueFd(int descriptor) noexcept : descriptor_(descriptor < 0 ? -1 : descriptor) {}
  UniqueFd(UniqueFd&& other) noexcept : descriptor_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return descriptor_; }
  bool isOpen() const { return descriptor_ >= 0; }
  explicit operator bool() const { return isOpen(); }

  // Hands the descriptor to a new owner; this one is empty afterwards.
  [[nodiscard]] int release() noexcept { return std::exchange(descriptor_, -1); }
  // Closes the descriptor held (if any) and takes `descriptor` instead.
  void reset(int descriptor = -1) noexcept;
  // Closes now and reports a failed close, which for a file being written can mean lost data. The
  // descriptor is gone either way: close is never retried on Linux.
  Result<void> close();

 private:
  int descriptor_ = -1;
};

}  // namespace qv::platform::posix
