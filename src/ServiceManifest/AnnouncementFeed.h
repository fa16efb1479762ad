// The publisher's announcements: unsigned advisories polled over HTTPS with entity tags, merged across
// the contour's sources in order of precedence.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Concurrency/Actor.h"
#include "ServiceManifest/Advisory.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "core/Variant.h"

namespace qv::platform::http {
class HttpClient;
}
namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::manifest {

namespace AnnouncementResponseCase {
struct items {
  static constexpr std::string_view caseName = "items";
  // In document order, at most maximumAnnouncements.
  std::vector<Advisory> advisories;
  std::optional<std::string> etag;
  friend bool operator==(const items&, const items&) = default;
};
// 304: the document of the tag that was sent.
QV_UNIT_CASE(unchanged)
}  // namespace AnnouncementResponseCase

using AnnouncementResponse =
    std::variant<AnnouncementResponseCase::items, AnnouncementResponseCase::unchanged>;

inline constexpr std::size_t maximumAnnouncements = 10;

// {"announcements": [advisory, ...]}: a damaged element is dropped, the first ten that read are kept;
// anything but such an object fails.
std::expected<std::vector<Advisory>, DecodeError> decodeAnnouncements(const Bytes& document);

enum class AnnouncementFetchFailure {
  // Not HTTP, or a status other than 200 and 304.
  unreachable,
  tooLarge,
  malformedDocument,
  // No connection, time-out, TLS.
  transport,
};

class AnnouncementFetching {
 public:
  virtual ~AnnouncementFetching() = default;
  // "If-None-Match" carries `etag` exactly as stored when there is one.
  virtual concurrency::Async<std::expected<AnnouncementResponse, AnnouncementFetchFailure>> fetch(
      std::string source, std::optional<std::string> etag) = 0;
};

class HttpAnnouncementFetcher final : public AnnouncementFetching {
 public:
  static constexpr std::int64_t standardSizeLimit = 64'000;
  static constexpr std::chrono::seconds standardTimeout{10};

  HttpAnnouncementFetcher(std::int64_t sizeLimit, std::chrono::seconds timeout,
                          std::shared_ptr<concurrency::BlockingIOExecutor> blocking);
  ~HttpAnnouncementFetcher() override;

  concurrency::Async<std::expected<AnnouncementResponse, AnnouncementFetchFailure>> fetch(
      std::string source, std::optional<std::string> etag) override;

 private:
  std::int64_t sizeLimit_;
  std::shared_ptr<platform::http::HttpClient> client_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

// Held in memory only. A source keeps its last good document through 304s and failures; a refresh that
// finds contact turned off forgets every source.
class AnnouncementFeed final : public concurrency::Actor,
                               public std::enable_shared_from_this<AnnouncementFeed> {
 public:
  static constexpr std::chrono::seconds minimumSpacing{60};

  static std::shared_ptr<AnnouncementFeed> make(const concurrency::Executor& executor,
                                                std::vector<std::string> sources,
                                                std::shared_ptr<AnnouncementFetching> fetcher,
                                                std::function<bool()> isEnabled,
                                                std::function<Timestamp()> now);
  AnnouncementFeed(concurrency::Badge<AnnouncementFeed>, const concurrency::Executor& executor,
                   std::vector<std::string> sources, std::shared_ptr<AnnouncementFetching> fetcher,
                   std::function<bool()> isEnabled, std::function<Timestamp()> now);

  // One request per source, one after the other, at most once a minute. True when the merged list changed.
  concurrency::Async<bool> refresh();
  // The sources' advisories in order of precedence, the first of each id kept.
  concurrency::Async<std::vector<Advisory>> advisories();

 private:
  struct Document {
    std::vector<Advisory> advisories;
    std::optional<std::string> etag;
  };

  concurrency::Async<bool> refreshOnStrand();
  std::vector<Advisory> merged() const;

  std::vector<std::string> sources_;
  std::shared_ptr<AnnouncementFetching> fetcher_;
  std::function<bool()> isEnabled_;
  std::function<Timestamp()> now_;
  std::map<std::string, Document> bySource_;
  std::optional<Timestamp> lastAttempt_;
};

}  // namespace qv::manifest
