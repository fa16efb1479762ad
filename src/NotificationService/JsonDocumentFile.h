// One JSON file of the data folder: read whole, damaged copies set aside, written whole and atomically
// (0600) with the newest contents winning when writes overlap.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/BlockingIOExecutor.h"

namespace qv::notifications {

class JsonDocumentFile final : public std::enable_shared_from_this<JsonDocumentFile> {
 public:
  static std::shared_ptr<JsonDocumentFile> make(std::filesystem::path location,
                                                std::shared_ptr<concurrency::BlockingIOExecutor> blocking);
  JsonDocumentFile(concurrency::Badge<JsonDocumentFile>, std::filesystem::path location,
                   std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  const std::filesystem::path& location() const { return location_; }

  // None when the file is missing or unreadable.
  concurrency::Async<std::optional<std::string>> read();
  // Moves a file that did not decode to the first free ".damaged", ".damaged.2", …: none is overwritten.
  concurrency::Async<void> setDamagedAside();
  // Writes these contents, or hands them to the write under way, which takes the newest next; either way
  // it returns once they (or newer ones) are written. A failed write is not reported.
  concurrency::Async<void> write(std::string text);

 private:
  concurrency::Async<void> writeLatest();

  std::filesystem::path location_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  std::mutex mutex_;
  std::optional<std::string> pending_;
  bool writing_ = false;
  // Callers whose contents the write under way took over.
  std::vector<concurrency::Waiter<void>> handedOver_;
};

}  // namespace qv::notifications
