// The flag by which a request tells blocking database work, running on another thread, to stop.
#pragma once

#include <mutex>

namespace qv::databases {

// Shared by reference between a request and its blocking work. Once set it stays set.
class CancellationFlag {
 public:
  bool isCancelled() const;
  void cancel();

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
};

}  // namespace qv::databases
