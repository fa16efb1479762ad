// The libcurl layer: easy handles kept in a pool and sharing one connection cache, TLS session cache and
// name cache; each transfer configured from scratch so that nothing of one request leaks into the next.
#include "platform/http/HttpClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/Text.h"
#include "platform/http/CurlTransfer.h"

namespace qv::platform::http {
namespace detail {
namespace {

constexpr auto progressInterval = std::chrono::milliseconds(250);
constexpr const char* debianTrustAnchors = "/etc/ssl/certs/ca-certificates.crt";

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // A new status line starts a new header block (after an informational 1xx answer).
  if (line.starts_with("HTTP/")) {
    transfer.response.headers.clear();
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string name = qv::text::lower(trimmed(line.substr(0, colon)));
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (name.empty()) return length;
  auto [entry, inserted] = transfer.response.headers.try_emplace(name, value);
  if (!inserted) {
    entry->second.append(", ");
    entry->second.append(value);
  }
  if (name == "content-length") {
    char* end = nullptr;
    const std::string text(value);
    errno = 0;
    const long long announced = std::strtoll(text.c_str(), &end, 10);
    if (errno == 0 && end != text.c_str() && *end == '\0' && announced >= 0) {
      // An announced body over the cap of a send ends the transfer before any of it is read.
      if (transfer.bodyLimit >= 0 && announced > transfer.bodyLimit) {
        transfer.tooLarge = true;
        transfer.tooLargeBytes = announced;
        return 0;
      }
      // One allocation of the announced size: a body grown piece by piece costs a reallocation and fresh
      // pages at every doubling, which doubled the time of a 100 KB answer over loopback.
      if (!transfer.file) transfer.response.body.reserve(static_cast<std::size_t>(announced));
    }
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  if (transfer.file) {
    if (std::fwrite(data, 1, length, transfer.file) != length) {
      transfer.fileFailed = true;
      transfer.fileErrno = errno;
      return 0;
    }
    return length;
  }
  auto& body = transfer.response.body;
  if (transfer.bodyLimit >= 0 && static_cast<std::int64_t>(body.size() + length) > transfer.bodyLimit) {
    transfer.tooLarge = true;
    transfer.tooLargeBytes = static_cast<std::int64_t>(body.size() + length);
    return 0;
  }
  body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(data),
              reinterpret_cast<const std::uint8_t*>(data) + length);
  return length;
}

int onProgress(void* context, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t,
               curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (transfer.stop.stop_requested()) {
    transfer.stopped = true;
    return 1;
  }
  const auto moment = std::chrono::steady_clock::now();
  if (downloaded + uploaded != transfer.lastCount) {
    transfer.lastCount = downloaded + uploaded;
    transfer.lastMoved = moment;
  } else if (moment - transfer.lastMoved > transfer.idleLimit) {
    transfer.idle = true;
    return 1;
  }
  if (transfer.progress && *transfer.progress) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= transfer.nextReport) {
      transfer.nextReport = now + progressInterval;
      if (downloaded != transfer.lastReported) {
        transfer.lastReported = downloaded;
        (*transfer.progress)(downloaded,
                             downloadTotal > 0 ? std::optional<std::int64_t>(downloadTotal) : std::nullopt);
      }
    }
  }
  return 0;
}

}  // namespace

void configure(CURL* handle, const HttpRequest& request, Transfer& transfer, const HttpClientOptions& options,
               CURLSH* share, HeaderList& headers, bool isSend) {
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl().slist_append(headers.get(), line.c_str());
    if (grown) {
      (void)headers.release();
      headers.reset(grown);
    }
  }
  // Never wait for a 100-continue before sending a body.
  if (curl_slist* grown = curl().slist_append(headers.get(), "Expect:")) {
    (void)headers.release();
    headers.reset(grown);
  }

  if (share) curl().easy_setopt(handle, CURLOPT_SHARE, share);
  curl().easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl().easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl().easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  const std::string anchors = options.trustAnchors ? options.trustAnchors->string() : debianTrustAnchors;
  curl().easy_setopt(handle, CURLOPT_CAINFO, anchors.c_str());
  const long idleSeconds = std::max<long>(1, static_cast<long>(options.idleLimit.count()));
  curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idleSeconds);
  // The idle limit is watched in the progress callback: curl's low-speed check averages over seconds, so
  // a peer that sent a few bytes and fell silent would outlast it.
  transfer.idleLimit = std::chrono::seconds(idleSeconds);
  if (isSend) curl().easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(options.sendLimit.count()));
  if (request.method == "HEAD") {
    curl().easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !request.body) {
    curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl().easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
  }
  curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
  curl().easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
  curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl().easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
}

std::expected<HttpResponse, TransferError> outcome(CURLcode code, long status, Transfer& transfer,
                                                   const HttpRequest& request) {
  if (transfer.tooLarge)
    return std::unexpected(
        TransferError{TransferFailure::tooLarge, transfer.tooLargeBytes, "body over the limit"});
  if (transfer.fileFailed)
    return std::unexpected(TransferError{TransferFailure::fileSystem, 0, std::strerror(transfer.fileErrno)});
  if (transfer.stopped) return std::unexpected(TransferError{TransferFailure::cancelled, 0, "cancelled"});
  if (transfer.idle) return std::unexpected(TransferError{TransferFailure::timedOut, 0, "idle too long"});
  if (code != CURLE_OK) {
    TransferFailure failure = TransferFailure::connection;
    if (code == CURLE_OPERATION_TIMEDOUT)
      failure = TransferFailure::timedOut;
    else if (code == CURLE_UNSUPPORTED_PROTOCOL && status == 0 && !request.url.starts_with("https://"))
      failure = TransferFailure::refusedScheme;
    else if (status == 0 && (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL))
      failure = TransferFailure::notHTTP;
    return std::unexpected(TransferError{failure, 0, curl().easy_strerror(code)});
  }
  if (status <= 0) return std::unexpected(TransferError{TransferFailure::notHTTP, 0, "no HTTP status"});
  transfer.response.status = status;
  return std::move(transfer.response);
}

}  // namespace detail

using namespace detail;

struct HttpClient::Shared {
  HttpClientOptions options;
  std::once_flag shareMade;
  CURLSH* share = nullptr;  // made by the first transfer
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex poolLock;
  std::vector<Easy> pool;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* context) {
    static_cast<Shared*>(context)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* context) {
    static_cast<Shared*>(context)->locks[static_cast<std::size_t>(data)].unlock();
  }

  Easy take() {
    if (!curl().loaded()) return Easy();
    {
      std::lock_guard guard(poolLock);
      if (!pool.empty()) {
        Easy easy = std::move(pool.back());
        pool.pop_back();
        curl().easy_reset(easy.get());
        return easy;
      }
    }
    return Easy(curl().easy_init());
  }

  void give(Easy easy) {
    std::lock_guard guard(poolLock);
    pool.push_back(std::move(easy));
  }

  void makeShare();
  std::expected<HttpResponse, TransferError> perform(const HttpRequest& request, Transfer& transfer,
                                                     bool isSend);
};

std::optional<std::filesystem::path> trustAnchorsFromEnvironment() {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (!file || !*file) return std::nullopt;
  return std::filesystem::path(file);
}

HttpClient::HttpClient(HttpClientOptions options) : shared_(std::make_unique<Shared>()) {
  shared_->options = std::move(options);
}

HttpClient::~HttpClient() {
  // Handles that used the share go first; the share can only be cleaned up once nothing uses it.
  shared_->pool.clear();
  if (shared_->share) curl().share_cleanup(shared_->share);
}

void HttpClient::Shared::makeShare() {
  // curl and the TLS library beneath it are set up on the first transfer, not when a client is made at
  // the agent's start.
  std::call_once(shareMade, [this] {
    if (!curl().loaded()) return;
    share = curl().share_init();
    curl().share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl().share_setopt(share, CURLSHOPT_USERDATA, this);
    curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  });
}

std::expected<HttpResponse, TransferError> HttpClient::Shared::perform(const HttpRequest& request,
                                                                       Transfer& transfer, bool isSend) {
  makeShare();
  Easy easy = take();
  if (!easy) {
    const auto& library = curl();
    return std::unexpected(TransferError{TransferFailure::connection, 0,
                                         library.loaded() ? "no transfer handle" : "libcurl could not be loaded: " + library.failure});
  }
  CURL* handle = easy.get();
  HeaderList headers;
  configure(handle, request, transfer, options, share, headers, isSend);
  const CURLcode code = curl().easy_perform(handle);
  long status = 0;
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl().easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  give(std::move(easy));
  return outcome(code, status, transfer, request);
}

std::expected<HttpResponse, TransferError> HttpClient::send(const HttpRequest& request,
                                                            std::stop_token stop) const {
  Transfer transfer;
  transfer.bodyLimit = shared_->options.bodyLimit;
  transfer.stop = std::move(stop);
  return shared_->perform(request, transfer, true);
}

namespace {

TransferError fileError(const char* what) {
  return TransferError{TransferFailure::fileSystem, 0, std::string(what) + ": " + std::strerror(errno)};
}

// Reads back a small file whole; an unreadable file gives what could be read.
std::vector<std::uint8_t> readBack(std::FILE* file, std::int64_t limit) {
  std::vector<std::uint8_t> bytes;
  std::rewind(file);
  std::array<std::uint8_t, 65536> buffer;
  while (true) {
    const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file);
    if (read == 0) break;
    const auto room =
        static_cast<std::size_t>(std::max<std::int64_t>(0, limit - static_cast<std::int64_t>(bytes.size())));
    bytes.insert(bytes.end(), buffer.begin(),
                 buffer.begin() + static_cast<std::ptrdiff_t>(std::min(read, room)));
    if (read > room) break;
  }
  return bytes;
}

}  // namespace

std::expected<HttpResponse, TransferError> HttpClient::download(const HttpRequest& request,
                                                                const std::filesystem::path& destination,
                                                                const TransferProgress& progress,
                                                                std::stop_token stop) const {
  const auto folder = destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + destination.filename().string() + ".XXXXXX")).string();
  const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(fileError("mkostemp"));
  std::FILE* file = ::fdopen(descriptor, "w+b");
  if (!file) {
    const auto error = fileError("fdopen");
    ::close(descriptor);
    ::unlink(pattern.c_str());
    return std::unexpected(error);
  }
  Transfer transfer;
  transfer.file = file;
  transfer.progress = &progress;
  transfer.stop = std::move(stop);
  auto result = shared_->perform(request, transfer, false);
  const bool written = std::fflush(file) == 0;
  if (result && result->status >= 200 && result->status <= 299) {
    if (!written) {
      const auto error = fileError("write");
      std::fclose(file);
      ::unlink(pattern.c_str());
      return std::unexpected(error);
    }
    std::fclose(file);
    if (::rename(pattern.c_str(), destination.c_str()) != 0) {
      const auto error = fileError("rename");
      ::unlink(pattern.c_str());
      return std::unexpected(error);
    }
    return result;
  }
  if (result) result->body = readBack(file, shared_->options.bodyLimit);
  std::fclose(file);
  ::unlink(pattern.c_str());
  return result;
}

}  // namespace qv::platform::http
