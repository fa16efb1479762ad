// The bookkeeping of a download session and the transport that hands downloads to it.
#include "CICDKit/BackgroundDownloads.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/Text.h"
#include "core/Uuid.h"
#include "platform/http/HttpClient.h"

namespace qv::cicd {

struct BackgroundDownloads::Waiter {
  concurrency::Waiter<DownloadOutcome> continuation;
  std::filesystem::path destination;
  DownloadProgressHandler progress;
  std::chrono::steady_clock::time_point reportedAt{};
  std::optional<DownloadOutcome> result;
};

struct BackgroundDownloads::Private {
  std::filesystem::path orphanFolder;
  std::shared_ptr<platform::http::HttpClient> client;
  std::mutex lock;
  std::map<std::int64_t, Waiter> waiters;
  std::map<std::int64_t, std::filesystem::path> orphans;
  std::vector<std::filesystem::path> finishedAway;
  std::vector<concurrency::Waiter<>> eventsWaiters;
  bool eventsFinished = false;
  std::function<void(std::string)> onFinished;
  std::atomic<std::int64_t> nextTask{1};
  // The session's transfers: joined (after a stop request) when the downloads end.
  std::vector<std::jthread> transfers;
};

namespace {

namespace http = platform::http;

bool isSuccess(std::int64_t status) {
  return status >= 200 && status <= 299;
}

std::string readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Places a finished 2xx file at the destination, replacing what is there.
std::optional<CICDTransportFailure> place(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) return CICDTransportFailure{TransportFailureKind::fileSystem, 0};
  return std::nullopt;
}

}  // namespace

BackgroundDownloads::BackgroundDownloads(std::filesystem::path orphanFolder, std::chrono::seconds idleLimit)
    : private_(std::make_unique<Private>()) {
  private_->orphanFolder = std::move(orphanFolder);
  private_->client = std::make_shared<platform::http::HttpClient>(
      platform::http::HttpClientOptions{idleLimit, std::chrono::seconds(60), std::int64_t{128} << 20,
                                        platform::http::trustAnchorsFromEnvironment()});
}

BackgroundDownloads::~BackgroundDownloads() {
  std::vector<std::jthread> transfers;
  {
    std::lock_guard guard(private_->lock);
    transfers = std::move(private_->transfers);
  }
  for (auto& transfer : transfers) transfer.request_stop();
}

std::shared_ptr<BackgroundDownloads> BackgroundDownloads::make(const concurrency::Executor&,
                                                               std::filesystem::path orphanFolder,
                                                               std::chrono::seconds idleLimit) {
  return std::make_shared<BackgroundDownloads>(std::move(orphanFolder), idleLimit);
}

TransportResult BackgroundDownloads::download(HTTPRequest request, std::filesystem::path destination,
                                              DownloadProgressHandler progress) {
  const std::int64_t task = private_->nextTask++;
  const std::string name = destination.filename().string();
  auto url = request.url.text();
  if (!url) co_return std::unexpected(CICDTransportFailure{TransportFailureKind::refusedScheme, 0});
  http::HttpRequest transfer{request.method, std::move(*url), {}, std::nullopt};
  for (const auto& [header, value] : request.headers) transfer.headers.emplace_back(header, value);
  const auto executor = co_await asio::this_coro::executor;
  auto self = shared_from_this();
  auto registerAndStart = [self, task, name, destination, progress, transfer = std::move(transfer)](
                              concurrency::Waiter<DownloadOutcome> waiter) mutable {
    std::lock_guard guard(self->private_->lock);
    self->private_->waiters.emplace(
        task, Waiter{std::move(waiter), destination, std::move(progress), {}, std::nullopt});
    // The waiter is registered before the transfer can report anything.
    self->private_->transfers.emplace_back(
        [self = self.get(), task, name, transfer = std::move(transfer)](std::stop_token stop) {
          const auto incoming = self->private_->orphanFolder / ".incoming" / qv::Uuid::random().text();
          std::error_code ignored;
          std::filesystem::create_directories(incoming.parent_path(), ignored);
          const http::TransferProgress report = [self, task](std::int64_t received,
                                                             std::optional<std::int64_t> expected) {
            self->wroteBytes(task, received, expected.value_or(0));
          };
          auto answer = self->private_->client->download(transfer, incoming, report, stop);
          if (!answer) {
            self->completed(task, name, CICDTransportFailure{TransportFailureKind::unreachable, 0});
            return;
          }
          // A non-2xx body came back in memory: the session hands every body over as a file.
          if (!isSuccess(answer->status))
            std::ofstream(incoming, std::ios::binary)
                .write(reinterpret_cast<const char*>(answer->body.data()),
                       static_cast<std::streamsize>(answer->body.size()));
          HeaderMap headers(answer->headers.begin(), answer->headers.end());
          self->finishedWriting(task, name, answer->status, std::move(headers), incoming);
          std::filesystem::remove(incoming, ignored);
          self->completed(task, name, std::nullopt);
        });
  };
  co_return co_await concurrency::suspend<DownloadOutcome>(executor, std::move(registerAndStart));
}

void BackgroundDownloads::wroteBytes(std::int64_t task, std::int64_t written, std::int64_t expected) {
  const auto now = std::chrono::steady_clock::now();
  DownloadProgressHandler progress;
  {
    std::lock_guard guard(private_->lock);
    const auto found = private_->waiters.find(task);
    if (found == private_->waiters.end()) return;
    auto& waiter = found->second;
    if (waiter.reportedAt != std::chrono::steady_clock::time_point{} &&
        now - waiter.reportedAt < progressInterval)
      return;
    waiter.reportedAt = now;
    progress = waiter.progress;
  }
  if (progress)
    progress(domain::CIDownloadProgress{written, expected > 0 ? std::optional(expected) : std::nullopt});
}

void BackgroundDownloads::finishedWriting(std::int64_t task, std::string name, std::int64_t status,
                                          HeaderMap headers, const std::filesystem::path& temporaryFile) {
  std::optional<std::filesystem::path> destination;
  {
    std::lock_guard guard(private_->lock);
    if (const auto found = private_->waiters.find(task); found != private_->waiters.end())
      destination = found->second.destination;
  }
  if (!destination) {
    if (!isSuccess(status)) return;
    const auto folder = private_->orphanFolder / qv::Uuid::random().text();
    const auto kept = folder / (name.empty() ? std::string("artifact") : name);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) std::filesystem::rename(temporaryFile, kept, error);
    // Nothing to report to: the file is given up.
    if (error) return;
    std::lock_guard guard(private_->lock);
    private_->orphans[task] = kept;
    return;
  }
  DownloadOutcome outcome = std::unexpected(CICDTransportFailure{TransportFailureKind::fileSystem, 0});
  if (!isSuccess(status)) {
    outcome = HTTPResponse(status, headers, qv::Bytes::fromText(readWhole(temporaryFile)));
  } else if (const auto failed = place(temporaryFile, *destination)) {
    outcome = std::unexpected(*failed);
  } else {
    outcome = HTTPResponse(status, headers, qv::Bytes{});
  }
  std::lock_guard guard(private_->lock);
  if (const auto found = private_->waiters.find(task); found != private_->waiters.end())
    found->second.result = std::move(outcome);
}

void BackgroundDownloads::completed(std::int64_t task, std::string name,
                                    std::optional<CICDTransportFailure> error) {
  std::optional<Waiter> waiter;
  std::optional<std::filesystem::path> orphan;
  std::function<void(std::string)> onFinished;
  {
    std::lock_guard guard(private_->lock);
    if (const auto found = private_->waiters.find(task); found != private_->waiters.end()) {
      waiter = std::move(found->second);
      private_->waiters.erase(found);
    }
    if (const auto found = private_->orphans.find(task); found != private_->orphans.end()) {
      orphan = found->second;
      private_->orphans.erase(found);
    }
    onFinished = private_->onFinished;
  }
  if (name.empty()) name = "artifact";
  if (waiter) {
    DownloadOutcome outcome = std::unexpected(CICDTransportFailure{TransportFailureKind::notHTTP, 0});
    if (error)
      outcome = std::unexpected(*error);
    else if (waiter->result)
      outcome = std::move(*waiter->result);
    const bool finished = outcome && isSuccess(outcome->status());
    waiter->continuation.resume(std::move(outcome));
    if (finished && onFinished) onFinished(name);
    return;
  }
  if (!orphan || error) return;
  {
    std::lock_guard guard(private_->lock);
    private_->finishedAway.push_back(*orphan);
  }
  if (onFinished) onFinished(name);
}

void BackgroundDownloads::finishedEvents() {
  std::vector<concurrency::Waiter<>> waiting;
  {
    std::lock_guard guard(private_->lock);
    waiting = std::move(private_->eventsWaiters);
    private_->eventsWaiters.clear();
    if (waiting.empty()) private_->eventsFinished = true;
  }
  for (auto& waiter : waiting) waiter.resume();
}

concurrency::Async<void> BackgroundDownloads::eventsDelivered() {
  {
    std::lock_guard guard(private_->lock);
    if (private_->eventsFinished) {
      private_->eventsFinished = false;
      co_return;
    }
  }
  const auto executor = co_await asio::this_coro::executor;
  auto self = shared_from_this();
  auto park = [self](concurrency::Waiter<> waiter) {
    std::unique_lock guard(self->private_->lock);
    // Delivered between the check and the park: released at once.
    if (self->private_->eventsFinished) {
      self->private_->eventsFinished = false;
      guard.unlock();
      waiter.resume();
      return;
    }
    self->private_->eventsWaiters.push_back(std::move(waiter));
  };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

void BackgroundDownloads::setOnFinished(std::function<void(std::string)> onFinished) {
  std::lock_guard guard(private_->lock);
  private_->onFinished = std::move(onFinished);
}

std::vector<std::filesystem::path> BackgroundDownloads::takeFinishedAway() {
  std::lock_guard guard(private_->lock);
  return std::exchange(private_->finishedAway, {});
}

BackgroundAwareTransport::BackgroundAwareTransport(std::shared_ptr<HTTPTransport> foreground,
                                                   std::shared_ptr<BackgroundDownloading> background)
    : foreground_(std::move(foreground)), background_(std::move(background)) {}

TransportResult BackgroundAwareTransport::send(HTTPRequest request, concurrency::CancelToken cancel) {
  co_return co_await foreground_->send(std::move(request), std::move(cancel));
}

TransportResult BackgroundAwareTransport::download(HTTPRequest request, std::filesystem::path destination,
                                                   DownloadProgressHandler progress,
                                                   concurrency::CancelToken cancel) {
  bool credentialed = false;
  for (const auto& [name, value] : request.headers) {
    const auto lowered = qv::text::lower(name);
    credentialed = credentialed || lowered == "authorization" || lowered == "private-token";
  }
  if (!credentialed)
    co_return co_await background_->download(std::move(request), std::move(destination), std::move(progress));
  HTTPRequest probe = request;
  probe.method = "HEAD";
  auto answer = co_await foreground_->send(std::move(probe), cancel);
  if (!answer) co_return answer;
  if (answer->status() >= 300 && answer->status() <= 399)
    co_return HTTPResponse(answer->status(), answer->headers(), qv::Bytes{});
  if (isSuccess(answer->status()))
    co_return co_await background_->download(std::move(request), std::move(destination), std::move(progress));
  co_return co_await foreground_->download(std::move(request), std::move(destination), std::move(progress),
                                           std::move(cancel));
}

}  // namespace qv::cicd
