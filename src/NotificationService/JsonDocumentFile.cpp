// JSON document files: blocking reads and writes on the blocking executor, one write in flight at a time.
#include "NotificationService/JsonDocumentFile.h"

#include <asio/this_coro.hpp>

#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::notifications {

using concurrency::Async;

namespace {

std::optional<std::string> readDocument(const std::filesystem::path& location) {
  auto text = platform::posix::readWholeFile(location);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool writeDocument(const std::filesystem::path& location, const std::string& text) {
  if (!platform::ensurePrivateDirectory(location.parent_path())) return false;
  return platform::writeFileAtomically(location, std::string_view(text), 0600).has_value();
}

}  // namespace

std::shared_ptr<JsonDocumentFile> JsonDocumentFile::make(
    std::filesystem::path location, std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  return concurrency::makeActor<JsonDocumentFile>(std::move(location), std::move(blocking));
}

JsonDocumentFile::JsonDocumentFile(concurrency::Badge<JsonDocumentFile>, std::filesystem::path location,
                                   std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : location_(std::move(location)), blocking_(std::move(blocking)) {}

Async<std::optional<std::string>> JsonDocumentFile::read() {
  auto job = [location = location_] { return readDocument(location); };
  auto text = co_await blocking_->run(std::move(job));
  if (!text) co_return std::nullopt;
  co_return std::move(*text);
}

Async<void> JsonDocumentFile::setDamagedAside() {
  auto job = [location = location_] { return platform::setFileAside(location, ".damaged"); };
  (void)co_await blocking_->run(std::move(job));
}

Async<void> JsonDocumentFile::write(std::string text) {
  auto self = shared_from_this();
  bool writer = false;
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(text);
    if (!writing_) writing_ = writer = true;
  }
  if (writer) {
    co_await writeLatest();
    co_return;
  }
  // The writer takes these contents before it ends, so waiting for its end is waiting for them.
  auto executor = co_await asio::this_coro::executor;
  auto park = [self](concurrency::Waiter<void> waiter) {
    std::lock_guard lock(self->mutex_);
    if (self->writing_) {
      self->handedOver_.push_back(std::move(waiter));
    } else {
      waiter.resume();
    }
  };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

// The one writer: writes whatever is newest until nothing newer arrived meanwhile.
Async<void> JsonDocumentFile::writeLatest() {
  auto self = shared_from_this();
  std::vector<concurrency::Waiter<void>> written;
  for (;;) {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      if (!pending_) {
        writing_ = false;
        written.swap(handedOver_);
        break;
      }
      text = std::move(*pending_);
      pending_.reset();
    }
    auto job = [location = location_, text = std::move(text)] { return writeDocument(location, text); };
    (void)co_await blocking_->run(std::move(job));
  }
  for (auto& waiter : written) waiter.resume();
}

}  // namespace qv::notifications
