// One HTTP request and its answer, and the transport every CI provider sends through. Below the provider
// HTTP client no redirect is followed and no status is a failure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CICDKit/PipelineProvider.h"
#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "domain/Url.h"

namespace qv::platform::http {
class HttpClient;
class AsyncHttpClient;
}
namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::cicd {

struct HTTPRequest {
  std::string method;
  // Absolute, query included.
  domain::Url url;
  std::map<std::string, std::string> headers;
  // None sends no body; an empty body is a body.
  std::optional<qv::Bytes> body;
  friend bool operator==(const HTTPRequest&, const HTTPRequest&) = default;
};

class HTTPResponse {
 public:
  HTTPResponse() = default;
  // Lower-cases every header name; of two names that differ only in case one value survives.
  HTTPResponse(std::int64_t status, const std::map<std::string, std::string>& headers, qv::Bytes body);

  std::int64_t status() const { return status_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }
  const qv::Bytes& body() const { return body_; }
  // The body moved out, leaving this answer's empty: answers are read once, and a copy of a large body
  // costs fresh pages at every request.
  qv::Bytes takeBody() { return std::move(body_); }
  // The value of a header, its name in any case.
  std::optional<std::string> header(std::string_view name) const;

  friend bool operator==(const HTTPResponse&, const HTTPResponse&) = default;

 private:
  std::int64_t status_ = 0;
  std::map<std::string, std::string> headers_;
  qv::Bytes body_;
};

// Why a request got no HTTP answer at all.
enum class TransportFailureKind {
  // The peer answered with something that is not HTTP.
  notHTTP,
  // No connection, a broken transfer, or a time-out.
  unreachable,
  cancelled,
  // An answer over the memory cap of a send.
  tooLarge,
  // Anything but https.
  refusedScheme,
  // A downloaded file could not be written or placed.
  fileSystem,
};

struct CICDTransportFailure {
  TransportFailureKind kind = TransportFailureKind::unreachable;
  // For tooLarge: the announced or received size.
  std::int64_t bytes = 0;
  friend bool operator==(const CICDTransportFailure&, const CICDTransportFailure&) = default;
};

using TransportResult = concurrency::Async<std::expected<HTTPResponse, CICDTransportFailure>>;

// Shared freely between concurrent callers.
class HTTPTransport {
 public:
  virtual ~HTTPTransport() = default;

  // The whole answer in memory, whatever its status.
  virtual TransportResult send(HTTPRequest request, concurrency::CancelToken cancel = {}) = 0;
  // A 2xx body replaces the destination and comes back empty; any other answer leaves the destination
  // alone and brings its body back. The default sends and writes a 2xx body aside, then moves it into
  // place; it returns every answer with an empty body and never reports progress.
  virtual TransportResult download(HTTPRequest request, std::filesystem::path destination,
                                   DownloadProgressHandler progress, concurrency::CancelToken cancel = {});
  TransportResult download(HTTPRequest request, std::filesystem::path destination);
};

// The transport over libcurl: sends driven by the io_context's reactor (no thread waits for an answer),
// downloads on a bounded blocking executor, which writes their files.
class CurlTransport final : public HTTPTransport {
 public:
  // `idleLimit`: seconds without progress that end a request (30 in the agent). Trusts the CA bundle
  // named by SSL_CERT_FILE when set, else the system's.
  CurlTransport(const concurrency::Executor& executor, std::chrono::seconds idleLimit);
  ~CurlTransport() override;

  TransportResult send(HTTPRequest request, concurrency::CancelToken cancel = {}) override;
  TransportResult download(HTTPRequest request, std::filesystem::path destination,
                           DownloadProgressHandler progress, concurrency::CancelToken cancel = {}) override;
  using HTTPTransport::download;

 private:
  std::shared_ptr<platform::http::HttpClient> client_;
  std::shared_ptr<platform::http::AsyncHttpClient> sender_;
  std::shared_ptr<concurrency::BlockingIOExecutor> executor_;
};

}  // namespace qv::cicd
