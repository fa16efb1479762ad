// Fetching, reading and merging the publisher's announcements.
#include "ServiceManifest/AnnouncementFeed.h"

#include <set>

#include "Concurrency/BlockingIOExecutor.h"
#include "ServiceManifest/HttpManifestTransport.h"
#include "core/Coder.h"
#include "platform/http/HttpClient.h"

namespace qv::manifest {
namespace {

using concurrency::Async;
using FetchResult = std::expected<AnnouncementResponse, AnnouncementFetchFailure>;
using HttpResult = std::expected<platform::http::HttpResponse, platform::http::TransferError>;

HttpResult send(const platform::http::HttpClient& client, const std::string& source,
                const std::optional<std::string>& etag) {
  platform::http::HttpRequest request{
      "GET", source, {{"User-Agent", std::string(HttpManifestTransport::userAgent)}}, {}};
  if (etag) request.headers.emplace_back("If-None-Match", *etag);
  return client.send(request);
}

FetchResult responseOf(const HttpResult& response, std::int64_t sizeLimit) {
  if (!response) {
    const auto failure = response.error().failure;
    if (failure == platform::http::TransferFailure::tooLarge)
      return std::unexpected(AnnouncementFetchFailure::tooLarge);
    if (failure == platform::http::TransferFailure::notHTTP)
      return std::unexpected(AnnouncementFetchFailure::unreachable);
    return std::unexpected(AnnouncementFetchFailure::transport);
  }
  if (response->status == 304) return AnnouncementResponseCase::unchanged{};
  if (response->status != 200) return std::unexpected(AnnouncementFetchFailure::unreachable);
  if (std::cmp_greater(response->body.size(), sizeLimit))
    return std::unexpected(AnnouncementFetchFailure::tooLarge);
  auto advisories = decodeAnnouncements(Bytes(response->body));
  if (!advisories) return std::unexpected(AnnouncementFetchFailure::malformedDocument);
  std::optional<std::string> etag;
  if (const auto found = response->headers.find("etag"); found != response->headers.end())
    etag = found->second;
  return AnnouncementResponseCase::items{std::move(*advisories), std::move(etag)};
}

}  // namespace

std::expected<std::vector<Advisory>, DecodeError> decodeAnnouncements(const Bytes& document) {
  const auto json =
      parseJson(std::string_view(reinterpret_cast<const char*>(document.begin()), document.size()));
  if (!json || !json->is_object()) return std::unexpected(DecodeError{"$", "not a JSON object"});
  const auto announcements = json->find("announcements");
  if (announcements == json->end() || !announcements->is_array())
    return std::unexpected(DecodeError{"$.announcements", "missing array"});
  std::vector<Advisory> advisories;
  DecodePath path;
  for (const auto& element : *announcements) {
    if (advisories.size() == maximumAnnouncements) break;
    Advisory advisory;
    if (decodeMember(element, advisory, CodingContext::wire(), path))
      advisories.push_back(std::move(advisory));
  }
  return advisories;
}

HttpAnnouncementFetcher::HttpAnnouncementFetcher(std::int64_t sizeLimit, std::chrono::seconds timeout,
                                                 std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : sizeLimit_(sizeLimit),
      client_(std::make_shared<platform::http::HttpClient>(platform::http::HttpClientOptions{
          timeout, std::chrono::seconds(60), sizeLimit, platform::http::trustAnchorsFromEnvironment()})),
      blocking_(std::move(blocking)) {}

HttpAnnouncementFetcher::~HttpAnnouncementFetcher() = default;

Async<FetchResult> HttpAnnouncementFetcher::fetch(std::string source, std::optional<std::string> etag) {
  auto job = [client = client_, source = std::move(source), etag = std::move(etag)] {
    return send(*client, source, etag);
  };
  const auto response = co_await blocking_->run(std::move(job));
  if (!response) co_return std::unexpected(AnnouncementFetchFailure::transport);
  co_return responseOf(*response, sizeLimit_);
}

std::shared_ptr<AnnouncementFeed> AnnouncementFeed::make(const concurrency::Executor& executor,
                                                         std::vector<std::string> sources,
                                                         std::shared_ptr<AnnouncementFetching> fetcher,
                                                         std::function<bool()> isEnabled,
                                                         std::function<Timestamp()> now) {
  return concurrency::makeActor<AnnouncementFeed>(executor, std::move(sources), std::move(fetcher),
                                                  std::move(isEnabled), std::move(now));
}

AnnouncementFeed::AnnouncementFeed(concurrency::Badge<AnnouncementFeed>,
                                   const concurrency::Executor& executor, std::vector<std::string> sources,
                                   std::shared_ptr<AnnouncementFetching> fetcher,
                                   std::function<bool()> isEnabled, std::function<Timestamp()> now)
    : Actor(executor),
      sources_(std::move(sources)),
      fetcher_(std::move(fetcher)),
      isEnabled_(std::move(isEnabled)),
      now_(std::move(now)) {}

Async<bool> AnnouncementFeed::refresh() {
  return onStrand(&AnnouncementFeed::refreshOnStrand);
}

Async<std::vector<Advisory>> AnnouncementFeed::advisories() {
  return onStrand(&AnnouncementFeed::merged);
}

Async<bool> AnnouncementFeed::refreshOnStrand() {
  if (!isEnabled_()) {
    const bool held = !bySource_.empty();
    bySource_.clear();
    co_return held;
  }
  const auto now = now_();
  if (lastAttempt_ && now - *lastAttempt_ < minimumSpacing) co_return false;
  lastAttempt_ = now;
  const auto before = merged();
  for (const auto& source : sources_) {
    const auto stored = bySource_.find(source);
    auto etag = stored == bySource_.end() ? std::nullopt : stored->second.etag;
    auto fetcher = fetcher_;
    auto response = co_await fetcher->fetch(source, std::move(etag));
    if (!response) continue;
    if (auto* items = as<AnnouncementResponseCase::items>(*response))
      bySource_.insert_or_assign(source, Document{std::move(items->advisories), std::move(items->etag)});
  }
  co_return merged() != before;
}

std::vector<Advisory> AnnouncementFeed::merged() const {
  std::vector<Advisory> advisories;
  std::set<std::string> seen;
  for (const auto& source : sources_) {
    const auto stored = bySource_.find(source);
    if (stored == bySource_.end()) continue;
    for (const auto& advisory : stored->second.advisories)
      if (seen.insert(advisory.id).second) advisories.push_back(advisory);
  }
  return advisories;
}

}  // namespace qv::manifest
