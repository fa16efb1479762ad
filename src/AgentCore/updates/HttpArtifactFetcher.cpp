// The update download over the HTTP layer.
#include "AgentCore/updates/HttpArtifactFetcher.h"

#include <atomic>
#include <stop_token>
#include <system_error>

#include "Concurrency/BlockingIOExecutor.h"
#include "core/Text.h"
#include "core/Uuid.h"
#include "platform/http/HttpClient.h"

namespace qv::agent {

namespace http = platform::http;
namespace Failure = UpdateFailureCase;

namespace {

using Fetched = std::expected<std::filesystem::path, UpdateFailure>;

bool isHttps(const domain::Url& url) { return url.scheme() && qv::text::lower(*url.scheme()) == "https"; }

// Follows redirects itself so that every hop is held to https.
Fetched downloadTo(const http::HttpClient& client, domain::Url url, const std::filesystem::path& folder,
                   std::int64_t sizeLimit) {
  for (int hop = 0; hop <= HttpArtifactFetcher::maximumRedirects; ++hop) {
    auto text = url.text();
    if (!isHttps(url) || !text) return std::unexpected(Failure::insecureSource{});
    // The HTTP layer sends the scheme only in its usual spelling.
    text->replace(0, url.scheme()->size(), "https");
    auto name = std::filesystem::path(url.path()).filename();
    if (name.empty() || name == "." || name == "..") name = "artifact";
    const auto file = folder / name;
    std::stop_source stop;
    std::atomic<bool> tooLarge = false;
    const http::TransferProgress progress = [&](std::int64_t received, std::optional<std::int64_t> expected) {
      if (received > sizeLimit || (expected && *expected > sizeLimit)) {
        tooLarge = true;
        stop.request_stop();
      }
    };
    const auto response = client.download({"GET", *text, {}, std::nullopt}, file, progress, stop.get_token());
    if (tooLarge) return std::unexpected(Failure::tooLarge{sizeLimit});
    if (!response) {
      if (response.error().failure == http::TransferFailure::refusedScheme)
        return std::unexpected(Failure::insecureSource{});
      return std::unexpected(Failure::downloadFailed{response.error().detail});
    }
    const auto status = response->status;
    if (status >= 300 && status < 400 && response->headers.contains("location")) {
      auto next = url.resolve(response->headers.at("location"));
      if (!next) return std::unexpected(Failure::downloadFailed{"HTTP " + std::to_string(status)});
      url = std::move(*next);
      continue;
    }
    if (status < 200 || status > 299) return std::unexpected(Failure::downloadFailed{"HTTP " + std::to_string(status)});
    // Progress comes at intervals: the last bytes may have arrived after the last report.
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::unexpected(Failure::downloadFailed{"the download could not be saved"});
    if (static_cast<std::int64_t>(size) > sizeLimit) return std::unexpected(Failure::tooLarge{sizeLimit});
    return file;
  }
  return std::unexpected(Failure::downloadFailed{"too many redirects"});
}

Fetched fetchArtifact(const http::HttpClient& client, const domain::Url& url,
                      const std::filesystem::path& temporaryRoot, std::int64_t sizeLimit) {
  if (!isHttps(url)) return std::unexpected(Failure::insecureSource{});
  const auto folder = temporaryRoot / ("update-" + Uuid::random().text());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(Failure::downloadFailed{"the download could not be saved"});
  auto fetched = downloadTo(client, url, folder, sizeLimit);
  if (!fetched) std::filesystem::remove_all(folder, error);
  return fetched;
}

}  // namespace

HttpArtifactFetcher::HttpArtifactFetcher(std::filesystem::path temporaryRoot, std::int64_t sizeLimit,
                                         std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : temporaryRoot_(std::move(temporaryRoot)),
      sizeLimit_(sizeLimit),
      client_(std::make_shared<http::HttpClient>(
          http::HttpClientOptions{std::chrono::seconds{30}, std::chrono::seconds{60}, std::int64_t{1} << 20,
                                  http::trustAnchorsFromEnvironment()})),
      blocking_(std::move(blocking)) {}

HttpArtifactFetcher::~HttpArtifactFetcher() = default;

concurrency::Async<std::expected<std::filesystem::path, UpdateFailure>> HttpArtifactFetcher::fetch(domain::Url url) {
  auto work = [client = client_, url = std::move(url), root = temporaryRoot_, limit = sizeLimit_] {
    return fetchArtifact(*client, url, root, limit);
  };
  auto blocking = blocking_;
  auto fetched = co_await blocking->run(std::move(work));
  if (!fetched) co_return std::unexpected(Failure::downloadFailed{"cancelled"});
  co_return std::move(*fetched);
}

}  // namespace qv::agent
