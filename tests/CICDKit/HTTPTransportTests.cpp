// The libcurl transport against the loopback HTTPS stand-in: no redirect followed, statuses as answers,
// downloads placed on 2xx only, progress, time-outs, non-HTTP peers and the memory cap of a send.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <unistd.h>
#include <fstream>
#include <thread>

#include "CICDKit/HTTPTransport.h"
#include "FileTestSupport.h"
#include "StandInTest.h"
#include "support/Harness.h"
#include "support/ProviderStandIn.h"

namespace qv::cicd {
namespace {

using Listener = test::ProviderStandIn::Listener;

void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

class HTTPTransportTest : public StandInTest {
 protected:
  asio::io_context context;
  CurlTransport transport{context.get_executor(), std::chrono::seconds(1)};

  HTTPRequest get(std::string_view target, Listener listener = Listener::main) {
    return HTTPRequest{"GET", domain::Url::parse(standIn.url(target, listener)).value(), {}, std::nullopt};
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  }
  // The files of the stand-in's folder other than its own.
  std::vector<std::string> strayFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(HTTPTransportTest, RedirectsComeBackUnfollowed) {
  standIn.setRoutes(R"([{"target": "/from", "status": 302, "headers": {"Location": "/to"}, "body": "moved"},
                        {"target": "/to", "body": "here"}])");
  const auto answer = run(transport.send(get("/from"))).value();
  EXPECT_EQ(answer.status(), 302);
  EXPECT_EQ(answer.header("LOCATION"), "/to");
  EXPECT_EQ(answer.headers().count("location"), 1u);
  EXPECT_EQ(answer.body().asText(), "moved");

  const auto folder = standIn.folder() / "redirected";
  std::filesystem::create_directory(folder);
  const auto downloaded = run(transport.download(get("/from"), folder / "file")).value();
  EXPECT_EQ(downloaded.status(), 302);
  EXPECT_EQ(downloaded.body().asText(), "moved");
  EXPECT_TRUE(strayFiles(folder).empty());
  EXPECT_EQ(standIn.requests().size(), 2u) << "the redirect target was requested";
}

TEST_F(HTTPTransportTest, DownloadsReplaceTheDestinationOnSuccessOnly) {
  standIn.setRoutes(R"([{"target": "/ok", "body": "new contents", "headers": {"ETag": "\"v1\""}},
                        {"target": "/missing", "status": 404, "body": "{\"message\":\"Not Found\"}"}])");
  const auto folder = standIn.folder() / "out";
  std::filesystem::create_directory(folder);
  const auto destination = folder / "artifact.zip";
  writeFile(destination, "old");

  const auto missing = run(transport.download(get("/missing"), destination)).value();
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.body().asText(), R"({"message":"Not Found"})");
  EXPECT_EQ(readFile(destination), "old");
  EXPECT_EQ(strayFiles(folder), std::vector<std::string>{"artifact.zip"});

  const auto ok = run(transport.download(get("/ok"), destination)).value();
  EXPECT_EQ(ok.status(), 200);
  EXPECT_TRUE(ok.body().empty());
  EXPECT_EQ(ok.header("etag"), "\"v1\"");
  EXPECT_EQ(readFile(destination), "new contents");
  EXPECT_EQ(strayFiles(folder), std::vector<std::string>{"artifact.zip"});
}

TEST_F(HTTPTransportTest, ProgressWithoutContentLength) {
  standIn.setRoutes(R"([{"target": "/slow", "bodySize": 655360, "noLength": true, "chunkDelay": 0.06}])");
  std::mutex lock;
  std::vector<domain::CIDownloadProgress> reports;
  DownloadProgressHandler progress = [&](domain::CIDownloadProgress report) {
    std::lock_guard guard(lock);
    reports.push_back(report);
  };
  const auto destination = standIn.folder() / "slow.bin";
  const auto answer = run(transport.download(get("/slow"), destination, progress)).value();
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(std::filesystem::file_size(destination), 655360u);
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t index = 0; index < reports.size(); ++index) {
    EXPECT_EQ(reports[index].expectedBytes, std::nullopt);
    if (index > 0) {
      EXPECT_GT(reports[index].receivedBytes, reports[index - 1].receivedBytes);
    }
  }
}

TEST_F(HTTPTransportTest, FailuresWithoutAnHTTPAnswer) {
  standIn.setRoutes(R"([{"target": "/idle", "bodySize": 100000, "stallAfter": 10, "stall": 4},
                        {"target": "/garbage", "garbage": true}])");
  EXPECT_EQ(run(transport.send(get("/idle"))).error().kind, TransportFailureKind::unreachable);
  EXPECT_EQ(run(transport.send(get("/garbage"))).error().kind, TransportFailureKind::notHTTP);
  auto plain = get("/x");
  plain.url = domain::Url::parse("http://127.0.0.1:" + std::to_string(standIn.port()) + "/x").value();
  EXPECT_EQ(run(transport.send(plain)).error().kind, TransportFailureKind::refusedScheme);

  concurrency::CancelSource cancel;
  cancel.request_stop();
  EXPECT_EQ(run(transport.send(get("/idle"), cancel.get_token())).error().kind,
            TransportFailureKind::cancelled);
}

TEST_F(HTTPTransportTest, ASendStoppedMidTransferEndsCancelledAndTheNextOneIsServed) {
  standIn.setRoutes(R"([{"target": "/slow", "bodySize": 100000, "stallAfter": 10, "stall": 20},
                        {"target": "/page", "body": "fine"}])");
  concurrency::CancelSource cancel;
  // Stops the send once the stand-in has its request, from another thread, as a caller going away would.
  std::jthread stopper([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (standIn.requests().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel.request_stop();
  });
  EXPECT_EQ(run(transport.send(get("/slow"), cancel.get_token())).error().kind, TransportFailureKind::cancelled);
  const auto answer = run(transport.send(get("/page")));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body(), qv::Bytes::fromText("fine"));
}

TEST_F(HTTPTransportTest, ASendStillWaitingWhenItsContextEndsIsLetGoWithAllItHeld) {
  standIn.setRoutes(R"([{"target": "/slow", "bodySize": 100000, "stallAfter": 10, "stall": 20}])");
  auto own = std::make_unique<asio::io_context>();
  auto held = std::make_shared<CurlTransport>(own->get_executor(), std::chrono::seconds(30));
  const std::weak_ptr<CurlTransport> watched = held;
  // The coroutine awaiting the answer holds the transport that holds its transfer, as a service awaiting
  // its provider does: a ring that only the end of the context can break.
  auto waiting = [](std::shared_ptr<CurlTransport> transport, HTTPRequest request) -> concurrency::Async<void> {
    (void)co_await transport->send(std::move(request));
  };
  asio::co_spawn(*own, waiting(std::move(held), get("/slow")), asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (standIn.requests().empty() && std::chrono::steady_clock::now() < deadline) {
    own->restart();
    own->run_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(standIn.requests().empty());
  own.reset();
  EXPECT_TRUE(watched.expired());
}

TEST_F(HTTPTransportTest, AGigabyteAnswerToASendFailsWithoutFillingMemory) {
  standIn.setRoutes(R"([{"target": "/huge", "bodySize": 1073741824}])");
  const auto before = residentBytes();
  const auto failure = run(transport.send(get("/huge"))).error();
  EXPECT_EQ(failure, (CICDTransportFailure{TransportFailureKind::tooLarge, 1073741824}));
  EXPECT_LT(residentBytes() - before, std::int64_t{32} << 20);
}

// A transport that only sends: the interface's own download.
class SendOnlyTransport final : public HTTPTransport {
 public:
  std::int64_t status = 200;
  TransportResult send(HTTPRequest, concurrency::CancelToken) override {
    co_return HTTPResponse(status, {{"X-Thing", "1"}}, qv::Bytes::fromText("body"));
  }
};

TEST_F(HTTPTransportTest, DefaultDownloadWritesOnlySuccessfulBodies) {
  SendOnlyTransport sendOnly;
  const auto destination = standIn.folder() / "default.bin";
  sendOnly.status = 500;
  const auto failed = run(sendOnly.download(get("/x"), destination)).value();
  EXPECT_EQ(failed.status(), 500);
  EXPECT_TRUE(failed.body().empty());
  EXPECT_FALSE(std::filesystem::exists(destination));
  sendOnly.status = 200;
  const auto ok = run(sendOnly.download(get("/x"), destination)).value();
  EXPECT_EQ(ok.header("x-thing"), "1");
  EXPECT_EQ(readFile(destination), "body");
}

}  // namespace
}  // namespace qv::cicd
