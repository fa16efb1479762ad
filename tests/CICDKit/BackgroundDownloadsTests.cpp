// The download session's bookkeeping (waiters, throttled progress, orphans, the events latch) and the
// transport that probes credentialed downloads before handing them over.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <fstream>

#include "CICDKit/BackgroundDownloads.h"
#include "FileTestSupport.h"
#include "StandInTest.h"
#include "support/Harness.h"
#include "support/ProviderStandIn.h"

namespace qv::cicd {
namespace {

using namespace std::chrono_literals;

class BackgroundDownloadsTest : public StandInTest {
 protected:
  asio::io_context context;
  std::shared_ptr<BackgroundDownloads> downloads =
      BackgroundDownloads::make(context.get_executor(), standIn.folder() / "orphans", 5s);

  HTTPRequest get(std::string_view target, HeaderMap headers = {}) {
    return HTTPRequest{"GET", domain::Url::parse(standIn.url(target)).value(), std::move(headers),
                       std::nullopt};
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  }
};

TEST_F(BackgroundDownloadsTest, DownloadsPlaceFilesThrottleProgressAndReportFinishedNames) {
  standIn.setRoutes(R"([{"target": "/a.zip", "bodySize": 655360, "chunkDelay": 0.05},
                        {"target": "/missing", "status": 404, "body": "gone"}])");
  std::vector<std::string> finished;
  downloads->setOnFinished([&](std::string name) { finished.push_back(std::move(name)); });
  std::mutex lock;
  std::vector<std::chrono::steady_clock::time_point> reports;
  DownloadProgressHandler progress = [&](domain::CIDownloadProgress) {
    std::lock_guard guard(lock);
    reports.push_back(std::chrono::steady_clock::now());
  };
  const auto destination = standIn.folder() / "a.zip";
  std::ofstream(destination) << "old";
  const auto answer = run(downloads->download(get("/a.zip"), destination, progress)).value();
  EXPECT_EQ(answer.status(), 200);
  EXPECT_TRUE(answer.body().empty());
  EXPECT_EQ(std::filesystem::file_size(destination), 655360u);
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t index = 1; index < reports.size(); ++index)
    EXPECT_GE(reports[index] - reports[index - 1], 240ms);

  const auto missing =
      run(downloads->download(get("/missing"), standIn.folder() / "missing.zip", {})).value();
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.body().asText(), "gone");
  EXPECT_FALSE(std::filesystem::exists(standIn.folder() / "missing.zip"));
  EXPECT_EQ(finished, std::vector<std::string>{"a.zip"});
}

TEST_F(BackgroundDownloadsTest, FilesFinishedWithNobodyWaitingAreHandedOverOnce) {
  std::vector<std::string> finished;
  downloads->setOnFinished([&](std::string name) { finished.push_back(std::move(name)); });
  const auto temporary = standIn.folder() / "tmp-body";
  std::ofstream(temporary) << "artifact bytes";
  downloads->finishedWriting(900, "logs.zip", 200, {}, temporary);
  downloads->completed(900, "logs.zip", std::nullopt);
  std::ofstream(temporary) << "error";
  downloads->finishedWriting(901, "other.zip", 404, {}, temporary);
  downloads->completed(901, "other.zip", std::nullopt);

  const auto away = downloads->takeFinishedAway();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_EQ(away[0].filename(), "logs.zip");
  EXPECT_EQ(away[0].parent_path().parent_path(), standIn.folder() / "orphans");
  EXPECT_EQ(readFile(away[0]), "artifact bytes");
  EXPECT_TRUE(downloads->takeFinishedAway().empty());
  EXPECT_EQ(finished, std::vector<std::string>{"logs.zip"});
}

TEST_F(BackgroundDownloadsTest, EventsLatch) {
  downloads->finishedEvents();
  run(downloads->eventsDelivered());
  const auto first = concurrency::testing::start(context, downloads->eventsDelivered());
  const auto second = concurrency::testing::start(context, downloads->eventsDelivered());
  concurrency::testing::drain(context);
  EXPECT_FALSE(first->done() || second->done());
  downloads->finishedEvents();
  concurrency::testing::drain(context);
  EXPECT_TRUE(first->done() && second->done());
  const auto third = concurrency::testing::start(context, downloads->eventsDelivered());
  concurrency::testing::drain(context);
  EXPECT_FALSE(third->done()) << "the latch was left set";
  downloads->finishedEvents();
  concurrency::testing::drain(context);
  EXPECT_TRUE(third->done());
}

// Records what reaches the background side.
class RecordingBackground final : public BackgroundDownloading {
 public:
  std::vector<std::string> targets;
  TransportResult download(HTTPRequest request, std::filesystem::path, DownloadProgressHandler) override {
    targets.push_back(request.url.rawPath());
    co_return HTTPResponse(200, {}, qv::Bytes{});
  }
};

TEST_F(BackgroundDownloadsTest, CredentialedDownloadsAreProbedFirst) {
  standIn.setRoutes(R"([{"target": "/moved", "status": 302, "headers": {"Location": "https://elsewhere/x"}},
                        {"target": "/ok", "body": "fine"},
                        {"target": "/nohead", "method": "HEAD", "status": 405},
                        {"target": "/nohead", "method": "GET", "status": 403, "body": "denied"}])");
  auto background = std::make_shared<RecordingBackground>();
  BackgroundAwareTransport transport(std::make_shared<CurlTransport>(context.get_executor(), 5s), background);
  const auto destination = standIn.folder() / "probed.zip";

  const auto moved =
      run(transport.download(get("/moved", {{"authorization", "Bearer t"}}), destination)).value();
  EXPECT_EQ(moved.status(), 302);
  EXPECT_EQ(moved.header("location"), "https://elsewhere/x");
  EXPECT_TRUE(moved.body().empty());
  EXPECT_TRUE(run(transport.download(get("/ok", {{"PRIVATE-TOKEN", "t"}}), destination)));
  EXPECT_TRUE(run(transport.download(get("/plain"), destination)));
  const auto denied =
      run(transport.download(get("/nohead", {{"Authorization", "Bearer t"}}), destination)).value();
  EXPECT_EQ(denied.status(), 403);
  EXPECT_EQ(denied.body().asText(), "denied");

  EXPECT_EQ(background->targets, (std::vector<std::string>{"/ok", "/plain"}));
  std::vector<std::string> methods;
  for (const auto& line : standIn.requests())
    methods.push_back(line.substr(line.find("\"method\": \"") + 11, 4));
  EXPECT_EQ(methods, (std::vector<std::string>{"HEAD", "HEAD", "HEAD", "GET\""}));
}

}  // namespace
}  // namespace qv::cicd
