// One HTTPS request or one download into a file over libcurl: no redirect followed, no cookie, no cache.
// Calls block; async callers reach them through a blocking executor.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace qv::platform::http {

struct HttpRequest {
  std::string method;
  // Absolute, query included; only https is ever sent.
  std::string url;
  // Names and values exactly as given; each replaces what the client would send by itself.
  std::vector<std::pair<std::string, std::string>> headers;
  // None sends no body; an empty body is a body.
  std::optional<std::vector<std::uint8_t>> body;
};

struct HttpResponse {
  std::int64_t status = 0;
  // Every name lower-cased; repeated fields joined with ", ".
  std::map<std::string, std::string> headers;
  // The whole body; empty when a download put it into its file.
  std::vector<std::uint8_t> body;
};

enum class TransferFailure {
  // The peer answered with something that is not HTTP.
  notHTTP,
  // No connection, name resolution, TLS or the transfer broke off.
  connection,
  // Idle longer than the idle limit, or longer in all than the total limit.
  timedOut,
  cancelled,
  // A body larger than the memory cap of a send.
  tooLarge,
  // Anything but https.
  refusedScheme,
  // The download's file could not be written or placed.
  fileSystem,
};

struct TransferError {
  TransferFailure failure = TransferFailure::connection;
  // For tooLarge: the announced or received size in bytes.
  std::int64_t bytes = 0;
  // libcurl's or the system's words; never a header, a body or a URL.
  std::string detail;
  friend bool operator==(const TransferError&, const TransferError&) = default;
};

struct HttpClientOptions {
  // No byte moving for this long (and no connection within it) ends a transfer; whole seconds, at least 1.
  std::chrono::seconds idleLimit{30};
  // The longest a send may take in all.
  std::chrono::seconds sendLimit{60};
  // The largest body a send holds in memory.
  std::int64_t bodyLimit = std::int64_t{128} << 20;
  // The CA bundle to trust; none for Debian's bundle.
  std::optional<std::filesystem::path> trustAnchors;
};

// The file named by SSL_CERT_FILE, as OpenSSL's own tools read it; none when unset or empty.
std::optional<std::filesystem::path> trustAnchorsFromEnvironment();

// Bytes received so far and the total when the answer announced one.
using TransferProgress = std::function<void(std::int64_t received, std::optional<std::int64_t> expected)>;

// Safe to share between threads: connections, TLS sessions and name lookups are reused across calls.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any status is an answer. A stop request aborts the transfer.
  std::expected<HttpResponse, TransferError> send(const HttpRequest& request,
                                                  std::stop_token stop = {}) const;

  // A 2xx body lands in a temporary file beside the destination and replaces the destination when
  // complete; any other status leaves the destination alone and brings its body back in the response.
  // Progress is reported at most every 250 ms and only when the byte count moved; the first report may
  // be of 0 bytes. No total time limit: only the idle limit ends a slow download.
  std::expected<HttpResponse, TransferError> download(const HttpRequest& request,
                                                      const std::filesystem::path& destination,
                                                      const TransferProgress& progress = {},
                                                      std::stop_token stop = {}) const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace qv::platform::http
