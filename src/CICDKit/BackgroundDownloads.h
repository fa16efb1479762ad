// Artifact downloads handed to a download session: the bookkeeping of waiters, throttled progress, files
// of downloads that finish with nobody waiting (orphans), the list of those finished away, and the latch of
// "all events delivered". Nothing on this computer carries transfers for a process, so the session runs in
// process and nothing outlives it; the bookkeeping answers the session's callbacks all the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CICDKit/HTTPTransport.h"
#include "CICDKit/ResponseValidation.h"
#include "Concurrency/Async.h"

namespace qv::cicd {

using DownloadOutcome = std::expected<HTTPResponse, CICDTransportFailure>;

class BackgroundDownloading {
 public:
  virtual ~BackgroundDownloading() = default;
  // As HTTPTransport::download: a 2xx body at the destination and an empty body back; any other answer's body
  // back.
  virtual TransportResult download(HTTPRequest request, std::filesystem::path destination,
                                   DownloadProgressHandler progress) = 0;
};

// The bookkeeping of one download session. The session reports through the four callbacks, one at a time;
// the other operations may be called from any thread. Callbacks run outside the lock.
class BackgroundDownloads final : public BackgroundDownloading,
                                  public std::enable_shared_from_this<BackgroundDownloads> {
 public:
  static constexpr std::string_view sessionIdentifier = "com.korvell.quorvantel.cicd-artifacts";
  static constexpr std::chrono::milliseconds progressInterval{250};

  // `orphanFolder`: where files of downloads finished with nobody waiting are kept.
  static std::shared_ptr<BackgroundDownloads> make(const concurrency::Executor& executor,
                                                   std::filesystem::path orphanFolder,
                                                   std::chrono::seconds idleLimit);

  TransportResult download(HTTPRequest request, std::filesystem::path destination,
                           DownloadProgressHandler progress) override;
  // Returns once the session has delivered all its pending events; a delivery nobody waited for releases the
  // next caller at once.
  concurrency::Async<void> eventsDelivered();
  // Told the name of every download that ends with a 2xx answer.
  void setOnFinished(std::function<void(std::string)> onFinished);
  // The files of downloads finished with nobody waiting, handed over once.
  std::vector<std::filesystem::path> takeFinishedAway();

  // The session's callbacks.
  void wroteBytes(std::int64_t task, std::int64_t written, std::int64_t expected);
  // The body is in `temporaryFile`; status 0 for an answer that was not HTTP.
  void finishedWriting(std::int64_t task, std::string name, std::int64_t status, HeaderMap headers,
                       const std::filesystem::path& temporaryFile);
  void completed(std::int64_t task, std::string name, std::optional<CICDTransportFailure> error);
  void finishedEvents();

  BackgroundDownloads(std::filesystem::path orphanFolder, std::chrono::seconds idleLimit);
  ~BackgroundDownloads() override;

 private:
  struct Private;
  struct Waiter;
  std::unique_ptr<Private> private_;
};

// Ordinary requests go through the foreground transport; downloads to the background one. A download that
// carries a token is probed with HEAD first: a redirect comes back to the caller, and an error answer is
// fetched in the foreground so that the caller reads its body.
class BackgroundAwareTransport final : public HTTPTransport {
 public:
  BackgroundAwareTransport(std::shared_ptr<HTTPTransport> foreground,
                           std::shared_ptr<BackgroundDownloading> background);
  TransportResult send(HTTPRequest request, concurrency::CancelToken cancel = {}) override;
  TransportResult download(HTTPRequest request, std::filesystem::path destination,
                           DownloadProgressHandler progress, concurrency::CancelToken cancel = {}) override;
  using HTTPTransport::download;

 private:
  std::shared_ptr<HTTPTransport> foreground_;
  std::shared_ptr<BackgroundDownloading> background_;
};

}  // namespace qv::cicd
