// The preview request service over real loopback connections: the opening checks, frames that find no
// tunnel, a tunnel carrying bytes both ways with half-closes, a port nobody listens on, cancellation,
// and the listing with the program names the access journal shows.
#include "AgentCore/preview/PreviewAgentService.h"

#include <gtest/gtest.h>

#include "AgentCore/AgentCoreTesting.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "PreviewService/HTTPProbe.h"
#include "PreviewService/ListeningSockets.h"
#include "PreviewService/LoopbackConnection.h"
#include "PreviewService/LoopbackServer.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/PreviewContracts.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using testing::failureOf;
using testing::makeRequest;
using wire::MessageType;

// A fixed table: the listeners given, and 4000 as the agent's own port.
struct FixedSockets final : preview::ListeningSocketsReading {
  std::vector<domain::PreviewListener> shown;
  std::expected<std::vector<domain::PreviewListener>, preview::ListeningSocketsFailure> listeners() const override {
    return shown;
  }
  std::set<domain::LoopbackPort> ownPorts() const override { return {*domain::LoopbackPort::make(4000)}; }
};

// Marks every listener as speaking HTTP.
struct AllHTTP final : preview::ListenerProbing {
  concurrency::Async<std::vector<domain::PreviewListener>> probe(std::vector<domain::PreviewListener> listeners) override {
    for (auto& listener : listeners) listener.speaksHTTP = true;
    co_return listeners;
  }
};

class PreviewAgentServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PreviewAgentService::Parts parts;
    parts.executor = context_.get_executor();
    parts.connector = preview::makeLoopbackConnector(parts.executor);
    parts.sockets = sockets_;
    parts.prober = std::make_shared<AllHTTP>();
    parts.blocking = concurrency::BlockingIOExecutor::make(parts.executor, "qv.test.preview", 1);
    parts.limit = 32;
    service_ = std::make_shared<PreviewAgentService>(std::move(parts));
  }

  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context_, std::move(operation));
  }
  ServiceRequest request(MessageType type, std::string payload, std::uint64_t id = 7, ConnectionID connection = {}) {
    auto made = makeRequest(type, domain::CapabilitySet::all, qv::Bytes::fromText(payload));
    made.requestID = id;
    made.session.connection = connection;
    return made;
  }
  ServiceOutcome ask(ServiceRequest asked) { return run(service_->handle(std::move(asked))); }
  static std::string openText(std::int64_t port, std::int64_t window = 262144) {
    return R"({"port":)" + std::to_string(port) + R"(,"window":)" + std::to_string(window) + "}";
  }
  ServiceItemStream::NextResult nextItem(ServiceItemStream& items) {
    auto next = [&items]() -> concurrency::Async<ServiceItemStream::NextResult> { co_return co_await items.next(); };
    return run(next());
  }
  static std::string codeOf(const ServiceOutcome& outcome) {
    const auto* failure = failureOf(outcome);
    return failure ? failure->code : "";
  }

  asio::io_context context_;
  std::shared_ptr<FixedSockets> sockets_ = std::make_shared<FixedSockets>();
  std::shared_ptr<PreviewAgentService> service_;
};

TEST_F(PreviewAgentServiceTest, OpeningsAreCheckedBeforeAnyTunnelIsKept) {
  struct Row {
    MessageType type;
    std::string payload;
    bool isBinary;
    std::string code;
  };
  const std::vector<Row> rows = {
      {MessageType::openPreviewTunnel, openText(0), false, "INVALID_PORT"},
      {MessageType::openPreviewTunnel, openText(65536), false, "INVALID_PORT"},
      {MessageType::openPreviewTunnel, openText(4000), false, "PORT_NOT_ALLOWED"},
      {MessageType::openPreviewTunnel, R"({"port":"80"})", false, "MALFORMED_MESSAGE"},
      {MessageType::previewTunnelData, "bytes", true, "PREVIEW_RESET"},
      {MessageType::previewTunnelData, R"({"bytes":"aGk="})", false, "MALFORMED_MESSAGE"},
      {MessageType::previewTunnelWindow, R"({"bytes":100})", false, "PREVIEW_RESET"},
      {MessageType::previewTunnelWindow, R"([])", false, "MALFORMED_MESSAGE"},
      {MessageType::previewTunnelHalfClose, "{}", false, "PREVIEW_RESET"},
  };
  for (const auto& row : rows) {
    auto asked = request(row.type, row.payload);
    asked.isBinary = row.isBinary;
    const auto outcome = ask(std::move(asked));
    EXPECT_EQ(codeOf(outcome), row.code) << row.payload;
  }
  EXPECT_EQ(service_->tunnelCount(), 0);
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(ask(request(MessageType(0x0A05), "{}"))));
}

TEST_F(PreviewAgentServiceTest, AConnectionHoldsAtMostThirtyTwoTunnelsEvenWhileTheyConnect) {
  std::atomic<int> ended = 0;
  preview::testing::LoopbackServer server("127.0.0.1", [&ended](int connection) {
    (void)preview::testing::LoopbackServer::readToEnd(connection);
    ++ended;
  });
  const ConnectionID first{qv::Uuid::random()};
  std::vector<ServiceItemStream> open;
  for (std::uint64_t id = 1; id <= 32; ++id) {
    auto outcome = ask(request(MessageType::openPreviewTunnel, openText(server.port().rawValue()), id, first));
    ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(outcome)) << codeOf(outcome);
    open.push_back(std::move(std::get<ServiceOutcomeCase::stream>(outcome).items));
  }
  const auto refused = ask(request(MessageType::openPreviewTunnel, openText(server.port().rawValue()), 33, first));
  ASSERT_EQ(codeOf(refused), "TOO_MANY_TUNNELS");
  EXPECT_EQ(failureOf(refused)->domain, "preview");
  EXPECT_EQ(wire::WireCodec().encode(failureOf(refused)->details)->asText(), R"({"limit":32})");
  auto other = ask(request(MessageType::openPreviewTunnel, openText(server.port().rawValue()), 33, ConnectionID{qv::Uuid::random()}));
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(other));

  // Ending the device's streams removes their tunnels, connected or not, and closes their connections.
  open.clear();
  other = ServiceOutcomeCase::accepted{};
  EXPECT_EQ(service_->tunnelCount(), 0);
  for (int turn = 0; turn < 300 && ended < 33; ++turn) {
    context_.restart();
    context_.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ended, 33);
}

TEST_F(PreviewAgentServiceTest, ATunnelCarriesBytesBothWaysAndEndsWithTheServersHalfClose) {
  preview::testing::LoopbackServer server("127.0.0.1", [](int connection) {
    auto text = preview::testing::LoopbackServer::readToEnd(connection);
    preview::testing::LoopbackServer::write(connection, "echo:" + text);
  });
  auto outcome = ask(request(MessageType::openPreviewTunnel, openText(server.port().rawValue())));
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(outcome)) << codeOf(outcome);
  auto items = std::move(std::get<ServiceOutcomeCase::stream>(outcome).items);
  auto opened = nextItem(items);
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->messageType, MessageType::openPreviewTunnel);
  EXPECT_EQ((*opened)->payload.asText(), R"({"window":262144})");

  auto data = request(MessageType::previewTunnelData, "hello, server");
  data.isBinary = true;
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::accepted>(ask(std::move(data))));
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::accepted>(ask(request(MessageType::previewTunnelHalfClose, "{}"))));

  std::string received;
  bool halfClosed = false;
  for (;;) {
    auto next = nextItem(items);
    ASSERT_TRUE(next) << next.error().code;
    if (!*next) break;
    const auto& item = **next;
    if (item.messageType == MessageType::previewTunnelData) {
      EXPECT_TRUE(item.isBinary);
      received += item.payload.asText();
    }
    if (item.messageType == MessageType::previewTunnelHalfClose) halfClosed = true;
  }
  EXPECT_EQ(received, "echo:hello, server");
  EXPECT_TRUE(halfClosed);
  EXPECT_EQ(service_->tunnelCount(), 0);
  // The device's credit for the last bytes, late: taken, not answered with a reset that could overtake
  // the stream's end. Under any other id a credit still names no tunnel.
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::accepted>(ask(request(MessageType::previewTunnelWindow, R"({"bytes":18})"))));
  EXPECT_EQ(codeOf(ask(request(MessageType::previewTunnelWindow, R"({"bytes":18})", 8))), "PREVIEW_RESET");
}

TEST_F(PreviewAgentServiceTest, APortNobodyListensOnEndsTheStreamAndLeavesNoEntry) {
  int unused = 0;
  {
    preview::testing::LoopbackServer gone("127.0.0.1", [](int) {});
    unused = gone.port().rawValue();
  }
  auto outcome = ask(request(MessageType::openPreviewTunnel, openText(unused)));
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(outcome));
  auto items = std::move(std::get<ServiceOutcomeCase::stream>(outcome).items);
  auto end = nextItem(items);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code, "PORT_NOT_LISTENING");
  EXPECT_EQ(service_->tunnelCount(), 0);
}

TEST_F(PreviewAgentServiceTest, TheListingNamesThePortsTheJournalShows) {
  auto open = request(MessageType::openPreviewTunnel, openText(8000));
  EXPECT_EQ(service_->accessSubject(open)->detail, "localhost:8000");
  sockets_->shown = {{*domain::LoopbackPort::make(8000), domain::ListeningScope::loopback, "python3", domain::ProcessID{42}, std::nullopt},
                     {*domain::LoopbackPort::make(9000), domain::ListeningScope::anyAddress, std::nullopt, std::nullopt,
                      std::nullopt}};
  const auto listed = ask(request(MessageType::listListeningPorts, "{}"));
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::response>(listed)) << codeOf(listed);
  auto answer = wire::WireCodec().decode<contracts::PreviewListenersDTO>(
      std::get<ServiceOutcomeCase::response>(listed).payload.span());
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->listeners.size(), 2u);
  EXPECT_EQ(answer->listeners[0].processName, "python3");
  EXPECT_EQ(answer->listeners[1].scope, "anyAddress");
  EXPECT_EQ(answer->listeners[1].speaksHTTP, true);

  EXPECT_EQ(service_->accessSubject(open)->detail, "localhost:8000 · python3");
  EXPECT_EQ(service_->accessSubject(request(MessageType::openPreviewTunnel, openText(9000)))->detail, "localhost:9000");
  EXPECT_EQ(service_->accessSubject(request(MessageType::openPreviewTunnel, openText(70000)))->detail, "localhost:70000");
  EXPECT_FALSE(service_->accessSubject(request(MessageType::listListeningPorts, "{}")));
}

}  // namespace
}  // namespace qv::agent
