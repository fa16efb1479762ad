// Announcement documents, the feed's merge, spacing and permission, and entity tags over HTTPS.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <deque>

#include "Concurrency/BlockingIOExecutor.h"
#include "ServiceManifest/AnnouncementFeed.h"
#include "core/Coder.h"
#include "support/Harness.h"
#include "support/ProviderStandIn.h"

namespace qv::manifest {
namespace {

using namespace std::chrono_literals;
using concurrency::testing::runToEnd;

std::string advisoryJson(const std::string& id, const std::string& title = "t") {
  return R"({"id": ")" + id +
         R"(", "zone": "all", "startsAt": "2025-03-01T12:00:00Z", "endsAt": "2025-03-02T12:00:00Z", "title": ")" +
         title + R"(", "body": "b"})";
}

std::vector<std::string> ids(const std::vector<Advisory>& advisories) {
  std::vector<std::string> out;
  for (const auto& advisory : advisories) out.push_back(advisory.id);
  return out;
}

TEST(AnnouncementDocument, DropsDamagedElementsAndKeepsTheFirstTen) {
  std::string elements;
  for (int index = 1; index <= 12; ++index) {
    const std::string element = index == 3   ? "5"
                                : index == 5 ? advisoryJson("e5", "")
                                             : advisoryJson("e" + std::to_string(index));
    elements += (index > 1 ? ", " : "") + element;
  }
  const auto decoded = decodeAnnouncements(Bytes::fromText(R"({"announcements": [)" + elements + "]}"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(ids(*decoded),
            (std::vector<std::string>{"e1", "e2", "e4", "e6", "e7", "e8", "e9", "e10", "e11", "e12"}));
  for (const char* document : {R"({"items": []})", R"({"announcements": {}})", "[]", "not json"})
    EXPECT_FALSE(decodeAnnouncements(Bytes::fromText(document))) << document;
}

class ScriptedFetcher final : public AnnouncementFetching {
 public:
  concurrency::Async<std::expected<AnnouncementResponse, AnnouncementFetchFailure>> fetch(
      std::string source, std::optional<std::string> etag) override {
    requests.emplace_back(source, etag);
    auto& queue = answers[source];
    if (queue.empty()) co_return std::unexpected(AnnouncementFetchFailure::transport);
    auto answer = std::move(queue.front());
    queue.pop_front();
    co_return answer;
  }
  std::map<std::string, std::deque<std::expected<AnnouncementResponse, AnnouncementFetchFailure>>> answers;
  std::vector<std::pair<std::string, std::optional<std::string>>> requests;
};

class AnnouncementFeedTest : public ::testing::Test {
 protected:
  static AnnouncementResponse items(std::vector<std::string> names,
                                    std::optional<std::string> etag = std::nullopt) {
    std::vector<Advisory> advisories;
    for (auto& name : names)
      advisories.push_back(
          *decodeAnnouncements(Bytes::fromText(R"({"announcements": [)" + advisoryJson(name) + "]}"))
               ->begin());
    return AnnouncementResponseCase::items{std::move(advisories), std::move(etag)};
  }
  bool refresh() { return runToEnd(context, feed->refresh()); }
  std::vector<std::string> merged() { return ids(runToEnd(context, feed->advisories())); }

  asio::io_context context;
  Timestamp now = timestampFromMicroseconds(1'740'830'400'000'000);
  bool enabled = true;
  std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>();
  std::shared_ptr<AnnouncementFeed> feed = AnnouncementFeed::make(
      context.get_executor(), {"stage", "production"}, fetcher, [this] { return enabled; },
      [this] { return now; });
};

TEST_F(AnnouncementFeedTest, EarlierSourcesWinAndFailuresKeepTheLastGoodDocument) {
  fetcher->answers["stage"].push_back(items({"shared", "s1"}, "\"v1\""));
  fetcher->answers["production"].push_back(items({"p1", "shared"}));
  EXPECT_TRUE(refresh());
  EXPECT_EQ(merged(), (std::vector<std::string>{"shared", "s1", "p1"}));

  now += 60s;
  fetcher->answers["stage"].push_back(AnnouncementResponseCase::unchanged{});
  EXPECT_FALSE(refresh());
  EXPECT_EQ(fetcher->requests[2], std::pair(std::string("stage"), std::optional<std::string>("\"v1\"")));
  // The production document came without a tag: no If-None-Match.
  EXPECT_EQ(fetcher->requests[3], std::pair(std::string("production"), std::optional<std::string>()));

  now += 60s;
  fetcher->answers["stage"].push_back(items({"s1"}));
  EXPECT_TRUE(refresh());
  EXPECT_EQ(merged(), (std::vector<std::string>{"s1", "p1", "shared"}));
}

TEST_F(AnnouncementFeedTest, AtMostOneRefreshAMinute) {
  EXPECT_FALSE(refresh());
  now += 59s;
  EXPECT_FALSE(refresh());
  EXPECT_EQ(fetcher->requests.size(), 2u);
  now += 1s;
  refresh();
  EXPECT_EQ(fetcher->requests.size(), 4u);
  // A clock that went back counts as too soon.
  now -= 10min;
  refresh();
  EXPECT_EQ(fetcher->requests.size(), 4u);
}

TEST_F(AnnouncementFeedTest, TurnedOffForgetsEverythingWithoutARequest) {
  fetcher->answers["stage"].push_back(items({"s1"}, "\"v1\""));
  ASSERT_TRUE(refresh());
  enabled = false;
  now += 60s;
  EXPECT_TRUE(refresh());
  EXPECT_FALSE(refresh());
  EXPECT_TRUE(merged().empty());
  EXPECT_EQ(fetcher->requests.size(), 2u);
  enabled = true;
  refresh();
  EXPECT_EQ(fetcher->requests.back().second, std::nullopt);
  EXPECT_EQ(fetcher->requests[fetcher->requests.size() - 2].second, std::nullopt);
}

TEST(HttpAnnouncementFetcher, EntityTagsAndSizeLimitOverHttps) {
  qv::test::ProviderStandIn publisher;
  asio::io_context context;
  auto fetcher = std::make_shared<HttpAnnouncementFetcher>(
      64'000, HttpAnnouncementFetcher::standardTimeout,
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.blocking-io", 2));
  const auto document = R"({"announcements": [)" + advisoryJson("a1") + "]}";
  Json route =
      Json::array({Json::object({{"target", "/v1/announcements"}, {"body", document}, {"etag", "\"v7\""}})});
  publisher.setRoutes(route.dump());
  const auto first = runToEnd(context, fetcher->fetch(publisher.url("/v1/announcements"), std::nullopt));
  ASSERT_TRUE(first);
  const auto* items = as<AnnouncementResponseCase::items>(*first);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->etag, "\"v7\"");
  EXPECT_EQ(ids(items->advisories), std::vector<std::string>{"a1"});
  EXPECT_EQ(runToEnd(context, fetcher->fetch(publisher.url("/v1/announcements"), "\"v7\"")),
            AnnouncementResponse(AnnouncementResponseCase::unchanged{}));

  for (const auto& [size, accepted] : {std::pair(64'000, true), std::pair(64'001, false)}) {
    std::string padded = document;
    padded.insert(padded.size() - 1, std::string(static_cast<std::size_t>(size) - document.size(), ' '));
    route[0]["body"] = padded;
    publisher.setRoutes(route.dump());
    const auto fetched = runToEnd(context, fetcher->fetch(publisher.url("/v1/announcements"), std::nullopt));
    EXPECT_EQ(fetched.has_value(), accepted) << size;
  }
}

}  // namespace
}  // namespace qv::manifest
