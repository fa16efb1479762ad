// The terminal request service over a registry of real shells: the message table and its codes, the
// refusals of bad input, listing with progress lines, submissions, attachments with their input, final
// state and table, and the access subjects.
#include <gtest/gtest.h>

#include <thread>

#include "AgentCore/WireTestSupport.h"
#include "AgentCore/journal/AccessSubjects.h"
#include "AgentCore/terminal/TerminalAgentService.h"
#include "contracts/TerminalFraming.h"
#include "AgentCore/terminal/TerminalTesting.h"

namespace qv::agent {
namespace {

using concurrency::Async;
using testing::TerminalRig;
using wire::MessageType;
namespace ErrorCase = domain::TerminalErrorCase;

template <class T>
Bytes json(const T& value) {
  return *codec.encode(value);
}

template <class T>
T answerOf(const ServiceOutcome& outcome) {
  const auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome);
  if (!response) throw std::runtime_error("not a response");
  auto value = codec.decode<T>(response->payload);
  if (!value) throw std::runtime_error("the response does not decode");
  return *value;
}

std::string codeOf(const ServiceOutcome& outcome) {
  const auto* failed = std::get_if<ServiceOutcomeCase::failure>(&outcome);
  return failed ? failed->failure.code : std::string();
}

class TerminalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_shared<TerminalAgentService>(rig.registry, [this]() -> Async<std::unordered_set<domain::TerminalSessionID>> {
      ++awaitingAsked;
      co_return waiting;
    });
  }

  ServiceOutcome send(MessageType type, Bytes payload, std::uint64_t requestID = 1, bool isBinary = false,
                      ConnectionID connection = firstConnection) {
    ServiceRequest request{type, std::move(payload), isBinary,
                           SessionContext::make(domain::DeviceID{Uuid::random().text()}, domain::CapabilitySet::all, connection),
                           requestID, nullptr, {}};
    return rig.await(service->handle(std::move(request)));
  }

  std::optional<ServiceStreamItem> nextItem(ServiceItemStream& items) {
    auto next = rig.await([](ServiceItemStream* stream) -> Async<ServiceItemStream::NextResult> {
      co_return co_await stream->next();
    }(&items));
    if (!next) throw std::runtime_error("the stream failed");
    return *next;
  }

  // Items until an output frame carries `text`; the frames' bytes joined.
  std::string outputUntil(ServiceItemStream& items, std::string_view text) {
    std::string seen;
    while (seen.find(text) == std::string::npos) {
      auto item = nextItem(items);
      if (!item) break;
      if (item->messageType == MessageType::terminalOutput) {
        auto frame = contracts::TerminalOutputFraming::decode(item->payload.span());
        seen += std::string(frame->bytes.asText());
      }
    }
    return seen;
  }

  static inline const ConnectionID firstConnection{Uuid::random()};
  TerminalRig rig;
  std::unordered_set<domain::TerminalSessionID> waiting;
  int awaitingAsked = 0;
  std::shared_ptr<TerminalAgentService> service;
};

TEST(TerminalServiceTable, MessageNumbersCapabilitiesAndCodesAreTheWireValues) {
  struct Row {
    MessageType type;
    std::uint16_t number;
  };
  for (const Row& row : {Row{MessageType::listTerminalSessions, 0x0200}, Row{MessageType::openTerminal, 0x0201},
                         Row{MessageType::attachTerminal, 0x0202}, Row{MessageType::terminalInput, 0x0203},
                         Row{MessageType::terminalOutput, 0x0204}, Row{MessageType::resizeTerminal, 0x0205},
                         Row{MessageType::signalTerminal, 0x0206}, Row{MessageType::closeTerminal, 0x0207},
                         Row{MessageType::subscribeTerminalState, 0x0208}, Row{MessageType::runCommand, 0x0209},
                         Row{MessageType::secretPromptChanged, 0x020A}, Row{MessageType::applySecret, 0x020B},
                         Row{MessageType::sendTerminalMessage, 0x020C}, Row{MessageType::terminalLinkRequest, 0x020D}}) {
    EXPECT_EQ(row.type.rawValue, row.number);
  }
  const TerminalAgentService service(nullptr, nullptr);
  EXPECT_EQ(service.domain(), wire::ServiceDomain::terminal);
  EXPECT_EQ(service.requiredCapability(MessageType::openTerminal).rawValue, 0x100U);
  EXPECT_EQ(service.requiredCapability(MessageType::applySecret).rawValue, 0x110U);
  EXPECT_EQ(service.requiredAbility(MessageType::applySecret), domain::AgentAbility::enterSecrets);
  EXPECT_EQ(service.requiredAbility(MessageType::terminalInput), std::nullopt);

  struct Code {
    domain::TerminalError error;
    std::string code;
  };
  const domain::TerminalSessionID session{Uuid::random()};
  for (const Code& row : {Code{ErrorCase::sessionNotFound{session}, "SESSION_NOT_FOUND"},
                          Code{ErrorCase::sessionEnded{3}, "SESSION_ENDED"},
                          Code{ErrorCase::tooManySessions{8}, "TOO_MANY_SESSIONS"},
                          Code{ErrorCase::workspaceUnavailable{}, "WORKSPACE_UNAVAILABLE"},
                          Code{ErrorCase::tooManyMarks{16}, "TOO_MANY_MARKS"}, Code{ErrorCase::ioFailure{5}, "IO_FAILURE"},
                          Code{ErrorCase::invalidSize{}, "INVALID_SIZE"}, Code{ErrorCase::shellUnavailable{}, "SHELL_UNAVAILABLE"},
                          Code{ErrorCase::invalidDirectory{}, "INVALID_DIRECTORY"},
                          Code{ErrorCase::markingUnavailable{}, "MARKING_UNAVAILABLE"},
                          Code{ErrorCase::secretNotExpected{}, "SECRET_NOT_EXPECTED"}}) {
    const auto failure = TerminalAgentService::failure(row.error);
    EXPECT_EQ(failure.code, row.code);
    EXPECT_EQ(failure.domain, "terminal");
    EXPECT_EQ(failure.retryable, row.code == "IO_FAILURE") << row.code;
    EXPECT_EQ(failure.details, std::nullopt);
  }
}

TEST_F(TerminalServiceTest, BadInputIsRefusedBeforeTheRegistryIsAsked) {
  const Uuid unknown = Uuid::random();
  const Uuid workspace = rig.locator->known.rawValue;
  struct Case {
    MessageType type;
    Bytes payload;
    bool isBinary;
    std::string code;
  };
  const std::vector<Case> cases{
      {MessageType::openTerminal, Bytes::fromText("{\"workspace\":"), false, "MALFORMED_MESSAGE"},
      {MessageType::openTerminal, json(contracts::OpenSessionRequest{workspace, {}, {0, 24}}), false, "INVALID_SIZE"},
      {MessageType::openTerminal, json(contracts::OpenSessionRequest{workspace, {}, {80, -1}}), false, "INVALID_SIZE"},
      {MessageType::openTerminal, json(contracts::OpenSessionRequest{workspace, "../out", {80, 24}}), false, "INVALID_DIRECTORY"},
      {MessageType::openTerminal, json(contracts::OpenSessionRequest{unknown, {}, {80, 24}}), false, "WORKSPACE_UNAVAILABLE"},
      {MessageType::resizeTerminal, json(contracts::ResizeSessionRequest{unknown, {0, 1}}), false, "INVALID_SIZE"},
      {MessageType::resizeTerminal, json(contracts::ResizeSessionRequest{unknown, {80, 24}}), false, "SESSION_NOT_FOUND"},
      {MessageType::signalTerminal, json(contracts::SignalSessionRequest{unknown}), false, "SESSION_NOT_FOUND"},
      {MessageType::closeTerminal, json(contracts::CloseSessionRequest{unknown}), false, "SESSION_NOT_FOUND"},
      {MessageType::runCommand, json(contracts::RunMarkedCommandRequest{unknown, "ls"}), false, "SESSION_NOT_FOUND"},
      {MessageType::attachTerminal, json(contracts::AttachSessionRequest{unknown, {}, {}, {}}), false, "SESSION_NOT_FOUND"},
      {MessageType::sendTerminalMessage,
       json(contracts::TerminalSubmitRequest{unknown, Uuid::random(), contracts::TerminalSubmitRequest::Action::submit, {}}),
       false, "MALFORMED_MESSAGE"},
      {MessageType::sendTerminalMessage,
       json(contracts::TerminalSubmitRequest{unknown, Uuid::random(), contracts::TerminalSubmitRequest::Action::withdraw, {}}),
       false, "SESSION_NOT_FOUND"},
      {MessageType::applySecret, Bytes(std::vector<std::uint8_t>(15, 7)), true, "MALFORMED_MESSAGE"},
      {MessageType::applySecret, Bytes(contracts::TerminalSecretFraming::encode(unknown, Bytes::fromText("pw").span()).reveal()),
       true, "SESSION_NOT_FOUND"},
      {MessageType::terminalInput, Bytes::fromText("ls\r"), true, "SESSION_NOT_FOUND"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(codeOf(send(each.type, each.payload, 7, each.isBinary)), each.code) << each.type.rawValue;
  }
  for (const MessageType type : {MessageType::terminalOutput, MessageType::subscribeTerminalState,
                                 MessageType::secretPromptChanged, MessageType::terminalLinkRequest}) {
    EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(send(type, Bytes::fromText("{}"))));
  }
  EXPECT_EQ(rig.await(rig.registry->count()), 0);
  EXPECT_EQ(service->attachmentCount(), 0);
}

TEST_F(TerminalServiceTest, ListsSessionsWithTheirAnswerFlagAndProgressLine) {
  auto empty = answerOf<contracts::TerminalSessionListDTO>(send(MessageType::listTerminalSessions, {}));
  EXPECT_TRUE(empty.sessions.empty());
  EXPECT_EQ(awaitingAsked, 1);

  auto opened = answerOf<contracts::TerminalSessionDTO>(
      send(MessageType::openTerminal, json(contracts::OpenSessionRequest{rig.locator->known.rawValue, "sub", {1, 1}})));
  EXPECT_EQ(opened.awaitingAnswer, std::nullopt);
  EXPECT_EQ(opened.progressLine, std::nullopt);
  auto busy = rig.open();
  auto pty = *rig.await(rig.registry->lookup(busy.id));
  const std::string longLine(200, 'x');
  rig.await(pty->write(Bytes::fromText("printf '\\t  step 3 of 9  \\n\\n" + longLine + "\\n   \\n'; sleep 30\n")));
  waiting.insert(domain::TerminalSessionID{opened.id});

  std::optional<contracts::TerminalSessionListDTO> listed;
  for (int attempt = 0; attempt < 800; ++attempt) {
    listed = answerOf<contracts::TerminalSessionListDTO>(send(MessageType::listTerminalSessions, {}));
    // The prompt is a progress line too until the program's output has arrived.
    if (listed->sessions.size() == 2 && listed->sessions[1].progressLine == std::string(160, 'x')) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(listed->sessions.size(), 2U);
  EXPECT_EQ(listed->sessions[0].id, opened.id);
  EXPECT_EQ(listed->sessions[0].awaitingAnswer, true);
  EXPECT_EQ(listed->sessions[0].progressLine, std::nullopt);
  EXPECT_EQ(listed->sessions[1].awaitingAnswer, false);
  EXPECT_EQ(listed->sessions[1].progressLine, std::string(160, 'x'));
}

TEST_F(TerminalServiceTest, AMessageIsTypedOncePerIdentifier) {
  using Action = contracts::TerminalSubmitRequest::Action;
  using Outcome = contracts::TerminalSubmitResponse::Outcome;
  auto session = rig.open();
  const Uuid id = session.id.rawValue;
  const Uuid message = Uuid::random();
  auto submit = [&](Uuid which, Action action) {
    return answerOf<contracts::TerminalSubmitResponse>(send(
        MessageType::sendTerminalMessage, json(contracts::TerminalSubmitRequest{id, which, action, "echo typed-$((40+2))"})));
  };
  EXPECT_EQ(submit(message, Action::submit).outcome, Outcome::delivered);
  EXPECT_EQ(submit(message, Action::submit).outcome, Outcome::delivered);
  EXPECT_EQ(submit(message, Action::withdraw).outcome, Outcome::delivered);
  const Uuid withdrawn = Uuid::random();
  EXPECT_EQ(submit(withdrawn, Action::withdraw).outcome, Outcome::withdrawn);
  EXPECT_EQ(submit(withdrawn, Action::submit).outcome, Outcome::withdrawn);

  std::string output;
  for (int attempt = 0; attempt < 800 && output.find("typed-42") == std::string::npos; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    auto tail = rig.await(rig.registry->recentOutput(session.id, 4096));
    output = std::string(tail.asText());
  }
  std::size_t runs = 0;
  for (auto at = output.find("typed-42"); at != std::string::npos; at = output.find("typed-42", at + 1)) ++runs;
  EXPECT_EQ(runs, 1U) << output;
}

TEST_F(TerminalServiceTest, AttachmentsCarryOutputAndInputUntilTheSessionEnds) {
  auto session = rig.open();
  const Uuid id = session.id.rawValue;
  auto first = send(MessageType::attachTerminal, json(contracts::AttachSessionRequest{id, {}, {}, {}}), 10);
  auto second = send(MessageType::attachTerminal, json(contracts::AttachSessionRequest{id, {}, {}, {}}), 11);
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(first));
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(second));
  auto& firstItems = std::get<ServiceOutcomeCase::stream>(first).items;
  auto& secondItems = std::get<ServiceOutcomeCase::stream>(second).items;
  EXPECT_EQ(service->attachmentCount(), 2);

  // Input through either attach id; the same id from another connection reaches nothing.
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::accepted>(
      send(MessageType::terminalInput, Bytes::fromText("echo one-$((1+1))\n"), 10, true)));
  EXPECT_EQ(codeOf(send(MessageType::terminalInput, Bytes::fromText("echo no\n"), 10, true, ConnectionID{Uuid::random()})),
            "SESSION_NOT_FOUND");
  EXPECT_NE(outputUntil(firstItems, "one-2").find("one-2"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::accepted>(
      send(MessageType::terminalInput, Bytes::fromText("exit 3\n"), 11, true)));
  EXPECT_NE(outputUntil(secondItems, "one-2").find("one-2"), std::string::npos);

  // Both streams end with one state item saying how the shell ended, then nothing.
  for (auto* items : {&firstItems, &secondItems}) {
    std::optional<ServiceStreamItem> last;
    while (auto item = nextItem(*items)) last = std::move(item);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->messageType, MessageType::subscribeTerminalState);
    auto state = codec.decode<contracts::TerminalSessionStateEvent>(last->payload);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->session, id);
    EXPECT_EQ(state->state.kind, contracts::TerminalSessionStateDTO::Kind::exited);
    EXPECT_EQ(state->state.exitCode, 3);
  }
  EXPECT_EQ(service->attachmentCount(), 0);
  EXPECT_EQ(codeOf(send(MessageType::terminalInput, Bytes::fromText("x"), 10, true)), "SESSION_NOT_FOUND");
}

TEST_F(TerminalServiceTest, AnAttachmentOfAForgottenSessionIsDroppedByTheNextAttach) {
  auto closed = rig.open();
  auto kept = rig.open();
  auto stale = send(MessageType::attachTerminal, json(contracts::AttachSessionRequest{closed.id.rawValue, {}, {}, {}}), 20);
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(stale));
  // The stale stream is never pulled, so only the next attach can drop its entry.
  ASSERT_TRUE(rig.await(rig.registry->close(closed.id)).has_value());
  auto fresh = send(MessageType::attachTerminal, json(contracts::AttachSessionRequest{kept.id.rawValue, {}, {}, {}}), 21);
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(fresh));
  EXPECT_EQ(codeOf(send(MessageType::terminalInput, Bytes::fromText("x"), 20, true)), "SESSION_NOT_FOUND");
  EXPECT_EQ(service->attachmentCount(), 1);
}

TEST_F(TerminalServiceTest, LaterRequestsAreJournalledWithTheWorkspaceAndFolderOfTheirSession) {
  const auto workspace = rig.locator->known.rawValue;
  ServiceRequest open{MessageType::openTerminal, json(contracts::OpenSessionRequest{workspace, "sub", {80, 24}}), false,
                      SessionContext::make(domain::DeviceID{Uuid::random().text()}, domain::CapabilitySet::all, firstConnection),
                      3, nullptr, {}};
  auto opened = rig.await(service->handle(open));
  const auto session = answerOf<contracts::TerminalSessionDTO>(opened).id;
  auto subject = service->accessSubject(open, opened);
  ASSERT_TRUE(subject.has_value());
  EXPECT_EQ(subject->workspace, workspace.text());
  EXPECT_EQ(subject->path, "sub");

  ServiceRequest run{MessageType::runCommand, json(contracts::RunMarkedCommandRequest{session, "make test"}), false,
                     open.session, 4, nullptr, {}};
  auto later = service->accessSubject(run);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->workspace, workspace.text());
  EXPECT_EQ(later->path, "sub");
  EXPECT_EQ(later->detail, "make test");
  EXPECT_EQ(later->reference, session.text());

  ServiceRequest input{MessageType::terminalInput, Bytes::fromText("{\"session\":\"x\"}"), true, open.session, 5, nullptr, {}};
  EXPECT_EQ(service->accessSubject(input), std::nullopt);
}

}  // namespace
}  // namespace qv::agent
