// The flag by which a request tells blocking database work to stop.
#include "DatabaseService/CancellationFlag.h"

namespace qv::databases {

bool CancellationFlag::isCancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

void CancellationFlag::cancel() {
  std::lock_guard guard(lock_);
  cancelled_ = true;
}

}  // namespace qv::databases
