// The control domain's message table: rights, decoding failures, the feed, leaving, diagnostics, echo.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <fmt/format.h>

#include "AgentCore/AgentCoreTesting.h"
#include "AgentCore/ControlAgentService.h"
#include "core/Coder.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using domain::CapabilitySet;
using testing::failureOf;
using testing::makeRequest;
using wire::MessageType;

class FakeApprovals final : public DelegationApproving {
 public:
  concurrency::Async<wire::SubmitDelegationResponse> submit(qv::Bytes delegation, std::string displayName,
                                                            domain::DeviceID from) override {
    submissions.emplace_back(delegation.asText(), displayName, from.rawValue);
    co_return wire::SubmitDelegationResponse{wire::SubmitDelegationResponse::Outcome::approved, CapabilitySet(0x2F)};
  }
  std::vector<std::tuple<std::string, std::string, std::string>> submissions;
};

class FakeFeed final : public ActivityFeed {
 public:
  concurrency::Async<std::vector<wire::AgentJournalEntryDTO>> entries(std::optional<std::uint64_t> after,
                                                                      std::int64_t limit,
                                                                      std::optional<domain::DeviceID> excluding) override {
    asked.emplace_back(after, limit, excluding ? excluding->rawValue : "");
    co_return stored;
  }
  concurrency::AsyncStream<wire::AgentJournalEntryDTO> updates(std::optional<domain::DeviceID> excluding) override {
    subscriber = excluding ? excluding->rawValue : "";
    auto [stream, input] = concurrency::AsyncStream<wire::AgentJournalEntryDTO>::makeStream();
    feed = input;
    return std::move(stream);
  }
  std::vector<wire::AgentJournalEntryDTO> stored;
  std::vector<std::tuple<std::optional<std::uint64_t>, std::int64_t, std::string>> asked;
  std::string subscriber;
  std::optional<concurrency::AsyncStream<wire::AgentJournalEntryDTO>::Continuation> feed;
};

struct ControlFixture : ::testing::Test {
  asio::io_context context;
  ManualClock clock;
  std::shared_ptr<FakeApprovals> approvals = std::make_shared<FakeApprovals>();
  std::shared_ptr<FakeFeed> feed = std::make_shared<FakeFeed>();
  std::vector<std::string> left;

  ControlAgentService makeService(bool full = true) {
    ControlAgentService::Leaving leaving;
    if (full) leaving = [this](domain::DeviceID device) -> concurrency::Async<void> {
      left.push_back(device.rawValue);
      co_return;
    };
    class NoLines final : public DiagnosticExcerpting {
     public:
      concurrency::Async<diagnostics::DiagnosticExcerpt> excerpt(std::optional<Timestamp>, std::int64_t) override {
        co_return diagnostics::DiagnosticExcerpt{"one line", false};
      }
    };
    std::optional<AgentDiagnosticsExport> exporter;
    if (full) exporter.emplace(std::make_shared<NoLines>(), diagnostics::DiagnosticEnvironment{"App", "OS", "Box", Timestamp(), 1, std::nullopt, std::nullopt});
    return ControlAgentService(full ? approvals : nullptr, full ? feed : nullptr, std::move(leaving), std::move(exporter),
                               LatencyEchoResponder::make(20, [this] { return clock.now(); }),
                               [this] { return clock.now(); });
  }
  ServiceOutcome handle(ControlAgentService& service, ServiceRequest request) {
    return runToEnd(context, service.handle(std::move(request)));
  }
  static std::string responseText(const ServiceOutcome& outcome) {
    if (const auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome))
      return std::string(response->payload.asText());
    return "<no response>";
  }
};

TEST_F(ControlFixture, OnlyTheFeedAndDiagnosticsNeedTheReadRight) {
  auto service = makeService();
  for (auto type : {MessageType::agentJournal, MessageType::subscribeAgentJournal, MessageType::agentDiagnostics})
    EXPECT_EQ(service.requiredCapability(type), CapabilitySet::view) << type.rawValue;
  for (auto type : {MessageType::submitDelegation, MessageType::relinquishAccess, MessageType::latencyEcho})
    EXPECT_TRUE(service.requiredCapability(type).isEmpty()) << type.rawValue;
}

TEST_F(ControlFixture, UndecodablePayloadsAreMalformedAndUnknownTypesUnsupported) {
  auto service = makeService();
  for (auto type : {MessageType::submitDelegation, MessageType::agentJournal, MessageType::agentDiagnostics}) {
    auto outcome = handle(service, makeRequest(type, CapabilitySet::all, qv::Bytes::fromText("[1]")));
    ASSERT_NE(failureOf(outcome), nullptr) << type.rawValue;
    EXPECT_EQ(*failureOf(outcome), ServiceFailure::malformedMessage);
  }
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(
      handle(service, makeRequest(MessageType::agentPermissionsChanged, CapabilitySet::all))));
}

TEST_F(ControlFixture, ASubmittedDelegationIsDecidedForTheSubmittingDevice) {
  auto service = makeService();
  auto outcome = handle(service, makeRequest(MessageType::submitDelegation, CapabilitySet::all,
                                             qv::Bytes::fromText(R"({"delegation":"e30=","displayName":"Watch"})")));
  EXPECT_EQ(responseText(outcome), R"({"outcome":"approved","grantedCapabilities":47})");
  ASSERT_EQ(approvals->submissions.size(), 1u);
  EXPECT_EQ(approvals->submissions[0], std::make_tuple(std::string("{}"), std::string("Watch"), std::string("DEVICE-A")));
}

TEST_F(ControlFixture, TheFeedPageLeavesOutTheAskersOwnEntries) {
  auto service = makeService();
  feed->stored = {wire::AgentJournalEntryDTO::make(4, clock.now(), wire::AgentJournalEvent::devicePaired, "Phone")};
  auto outcome = handle(service, makeRequest(MessageType::agentJournal, CapabilitySet::view,
                                             qv::Bytes::fromText(R"({"after":3,"limit":10})")));
  ASSERT_EQ(feed->asked.size(), 1u);
  EXPECT_EQ(feed->asked[0], std::make_tuple(std::optional<std::uint64_t>(3), std::int64_t{10}, std::string("DEVICE-A")));
  const auto millis = toWireMilliseconds(clock.now());
  EXPECT_EQ(responseText(outcome),
            fmt::format(R"({{"entries":[{{"sequence":4,"occurredAt":{0},"event":"devicePaired","subject":"Phone"}}],"agentTime":{0}}})",
                        millis));
}

TEST_F(ControlFixture, TheFeedSubscriptionRelaysEntriesUntilEitherSideEnds) {
  auto service = makeService();
  auto outcome = handle(service, makeRequest(MessageType::subscribeAgentJournal, CapabilitySet::view));
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(outcome));
  auto& items = std::get<ServiceOutcomeCase::stream>(outcome).items;
  drain(context);
  EXPECT_EQ(feed->subscriber, "DEVICE-A");
  feed->feed->yield(wire::AgentJournalEntryDTO::make(9, clock.now(), wire::AgentJournalEvent::deviceRevoked, std::nullopt));
  auto first = runToEnd(context, items.next());
  ASSERT_TRUE(first && *first);
  EXPECT_FALSE((**first).isBinary);
  EXPECT_FALSE((**first).messageType);
  feed->feed->finish();
  auto end = runToEnd(context, items.next());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  auto without = makeService(false);
  auto empty = handle(without, makeRequest(MessageType::subscribeAgentJournal, CapabilitySet::view));
  auto finished = runToEnd(context, std::get<ServiceOutcomeCase::stream>(empty).items.next());
  ASSERT_TRUE(finished);
  EXPECT_FALSE(*finished);
}

TEST_F(ControlFixture, LeavingAndDiagnosticsAreOfferedOnlyWhenGiven) {
  auto without = makeService(false);
  for (auto type : {MessageType::relinquishAccess, MessageType::agentDiagnostics, MessageType::submitDelegation})
    EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(
        handle(without, makeRequest(type, CapabilitySet::all))))
        << type.rawValue;

  auto service = makeService();
  EXPECT_EQ(responseText(handle(service, makeRequest(MessageType::relinquishAccess, CapabilitySet::all,
                                                     qv::Bytes::fromText("not json")))),
            "{}");
  EXPECT_EQ(left, std::vector<std::string>{"DEVICE-A"});
}

TEST_F(ControlFixture, ADelegatedDeviceNeverGetsTheDiagnostics) {
  auto service = makeService();
  auto refused = handle(service, makeRequest(MessageType::agentDiagnostics, CapabilitySet::watch,
                                             qv::Bytes::fromText("not json")));
  ASSERT_NE(failureOf(refused), nullptr);
  EXPECT_EQ(*failureOf(refused), ServiceFailure::notPermittedForDevice);

  auto served = handle(service, makeRequest(MessageType::agentDiagnostics, CapabilitySet::all));
  auto response = qv::decodeText<wire::AgentDiagnosticsResponse>(responseText(served), qv::CodingContext::wire());
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->text.starts_with("App \u00b7 process 1"));
  EXPECT_TRUE(response->text.ends_with("\n\none line"));
  EXPECT_FALSE(response->truncated);
  EXPECT_EQ(toWireMilliseconds(response->agentTime), toWireMilliseconds(clock.now()));
}

TEST_F(ControlFixture, LatencyEchoesGoThroughTheResponder) {
  auto service = makeService();
  EXPECT_EQ(responseText(handle(service, makeRequest(MessageType::latencyEcho, CapabilitySet::view,
                                                     qv::Bytes::fromText(R"({"sequence":3})")))),
            R"({"sequence":3})");
}

}  // namespace
}  // namespace qv::agent
