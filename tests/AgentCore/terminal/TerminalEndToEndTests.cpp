// Terminal sessions driven by a simulated device over loopback QUIC through the real agent: opening,
// paced attachments, typing, resizing, interrupts, marked commands, submissions, links, listing, the
// session limit, the idle sweep, secrets and the read-only sandbox.
#include "TerminalEndToEnd.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "AgentCore/WireTestSupport.h"
#include "AgentCore/terminal/TerminalSessionRecorder.h"
#include "contracts/TerminalFraming.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
using concurrency::Async;
using qv::testing::AgentUnderTest;
using qv::testing::DeviceSimulator;
using qv::testing::SimulatedStream;
using qv::testing::Screen;
using wire::MessageType;

TEST_F(TerminalEndToEnd, OpensAttachesTypesResizesInterruptsListsAndCloses) {
  start();
  auto root = open(project);
  EXPECT_EQ(root.title, "Project");
  auto sub = open(project, "sub", {100, 30});
  EXPECT_EQ(sub.title, "sub");
  auto outside = request<contracts::TerminalSessionDTO>(
      MessageType::openTerminal, contracts::OpenSessionRequest{project.rawValue, "../readonly", {80, 24}});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().code(), "INVALID_DIRECTORY");

  auto stream = attach(sub.id);
  Screen screen;
  type(*stream, "pwd; stty size\n");
  readUntilText(*stream, screen, "30 100");
  EXPECT_NE(screen.output.find("project/sub"), std::string::npos);

  auto resized = request<contracts::AcknowledgementDTO>(MessageType::resizeTerminal,
                                                        contracts::ResizeSessionRequest{sub.id, {120, 40}});
  ASSERT_TRUE(resized.has_value()) << resized.error().text();
  // The size reaches the terminal after the resize coalescer's pause: asked again until it shows.
  bool applied = false;
  for (int attempt = 0; attempt < 50 && !applied; ++attempt) {
    const auto before = screen.output.size();
    type(*stream, "stty size\n");
    readUntil(*stream, screen, [before](const Screen& now) {
      const auto answer = std::string_view(now.output).substr(before);
      return answer.find("40 120") != std::string_view::npos || answer.find("30 100") != std::string_view::npos;
    });
    applied = std::string_view(screen.output).substr(before).find("40 120") != std::string_view::npos;
    if (!applied) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(applied) << "the terminal never took the new size";

  // An interrupt ends the foreground program, whatever output it still had queued.
  type(*stream, "yes interrupted-flood\n");
  readUntilText(*stream, screen, "interrupted-flood\r\ninterrupted-flood");
  auto interrupted = request<contracts::AcknowledgementDTO>(
      MessageType::signalTerminal, contracts::SignalSessionRequest{sub.id, contracts::TerminalSignalDTO::interrupt});
  ASSERT_TRUE(interrupted.has_value()) << interrupted.error().text();
  type(*stream, "echo after-$((6*7))\n");
  readUntilText(*stream, screen, "after-42");

  // With the terminal's signal characters off, the interrupt is typed as 0x03.
  type(*stream, "stty raw -echo; head -c 1 | od -An -tx1 | tr -d ' '; stty sane\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(request<contracts::AcknowledgementDTO>(MessageType::signalTerminal,
                                                     contracts::SignalSessionRequest{sub.id, contracts::TerminalSignalDTO::interrupt})
                  .has_value());
  readUntilText(*stream, screen, "03");

  // A long-running program's last line shows in the list. The typed command holds the same words, so the
  // list is read until the program's own line is the last one (on a busy machine the echo comes first).
  type(*stream, "printf '  building 7 of 9\\t \\n'; sleep 30\n");
  readUntilText(*stream, screen, "building 7 of 9");
  std::optional<contracts::TerminalSessionListDTO> listed;
  for (int attempt = 0; attempt < 400; ++attempt) {
    listed = *request<contracts::TerminalSessionListDTO>(MessageType::listTerminalSessions, contracts::AcknowledgementDTO{});
    if (listed->sessions.size() == 2 && listed->sessions[1].progressLine == "building 7 of 9") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(listed->sessions.size(), 2U);
  EXPECT_EQ(listed->sessions[0].id, root.id);
  EXPECT_EQ(listed->sessions[0].progressLine, std::nullopt);
  EXPECT_EQ(listed->sessions[1].progressLine, "building 7 of 9");
  EXPECT_EQ(listed->sessions[1].awaitingAnswer, false);

  // Closing ends the attachment with the session's state.
  ASSERT_TRUE(request<contracts::AcknowledgementDTO>(MessageType::closeTerminal, contracts::CloseSessionRequest{sub.id})
                  .has_value());
  readUntil(*stream, screen, [](const Screen& shown) { return shown.ended; });
  ASSERT_TRUE(screen.finalState.has_value());
  EXPECT_EQ(screen.finalState->state.kind, contracts::TerminalSessionStateDTO::Kind::terminated);
  auto closedAgain = request<contracts::AcknowledgementDTO>(MessageType::closeTerminal, contracts::CloseSessionRequest{sub.id});
  EXPECT_EQ(closedAgain.error().code(), "SESSION_NOT_FOUND");
}

TEST_F(TerminalEndToEnd, MarkedCommandsSubmissionsAndLinks) {
  start();
  for (const std::string program : {"/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"}) {
    if (!fs::exists(program)) continue;
    SCOPED_TRACE(program);
    *shell = program;
    auto session = open(project);
    auto completions = registry->markCompletions();
    auto stream = attach(session.id, true);
    Screen screen;
    auto marked = request<contracts::RunMarkedCommandResponse>(MessageType::runCommand,
                                                              contracts::RunMarkedCommandRequest{session.id, "echo marked-run"});
    ASSERT_TRUE(marked.has_value()) << marked.error().text();
    EXPECT_EQ(marked->command, "echo marked-run");
    auto completion = devices.await([](concurrency::AsyncStream<domain::CommandMarkCompletion>* events)
                                        -> Async<std::optional<domain::CommandMarkCompletion>> {
      co_return co_await events->next();
    }(&completions));
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(completion->mark.id.rawValue, marked->mark);
    EXPECT_EQ(completion->exitCode, 0);

    // One message is typed once, however often it is sent; a withdrawn one never.
    using Action = contracts::TerminalSubmitRequest::Action;
    const Uuid message = Uuid::random();
    for (int repeat = 0; repeat < 2; ++repeat) {
      auto submitted = request<contracts::TerminalSubmitResponse>(
          MessageType::sendTerminalMessage,
          contracts::TerminalSubmitRequest{session.id, message, Action::submit, "printf 'once-%s\\n' 23"});
      ASSERT_TRUE(submitted.has_value()) << submitted.error().text();
      EXPECT_EQ(submitted->outcome, contracts::TerminalSubmitResponse::Outcome::delivered);
    }
    const Uuid withdrawn = Uuid::random();
    auto withdrawal = request<contracts::TerminalSubmitResponse>(
        MessageType::sendTerminalMessage, contracts::TerminalSubmitRequest{session.id, withdrawn, Action::withdraw, {}});
    EXPECT_EQ(withdrawal->outcome, contracts::TerminalSubmitResponse::Outcome::withdrawn);
    auto late = request<contracts::TerminalSubmitResponse>(
        MessageType::sendTerminalMessage, contracts::TerminalSubmitRequest{session.id, withdrawn, Action::submit, "printf never-typed"});
    EXPECT_EQ(late->outcome, contracts::TerminalSubmitResponse::Outcome::withdrawn);

    // A program opening an address reaches the attachment that takes links, and only that one.
    auto plain = attach(session.id, false);
    Screen plainScreen;
    type(*stream, "xdg-open https://example.org/e2e; printf 'opened-%s\\n' 2\n");
    readUntil(*stream, screen, [](const Screen& shown) { return !qv::testing::linksShown(shown).empty(); });
    readUntilText(*stream, screen, "opened-2");
    auto link = std::ranges::find_if(screen.events, [](const wire::Frame& frame) {
      return MessageType{frame.header.messageType} == MessageType::terminalLinkRequest;
    });
    ASSERT_NE(link, screen.events.end());
    auto event = codec.decode<contracts::TerminalLinkRequestEvent>(link->payload);
    EXPECT_EQ(event->url, "https://example.org/e2e");
    EXPECT_EQ(event->session, session.id);
    readUntilText(*plain, plainScreen, "opened-2");
    EXPECT_TRUE(qv::testing::linksShown(plainScreen).empty());

    std::size_t typed = 0;
    for (auto at = screen.output.find("once-23"); at != std::string::npos; at = screen.output.find("once-23", at + 1)) ++typed;
    EXPECT_EQ(typed, 1U);
    EXPECT_EQ(screen.output.find("never-typed"), std::string::npos);
    ASSERT_TRUE(request<contracts::AcknowledgementDTO>(MessageType::closeTerminal, contracts::CloseSessionRequest{session.id})
                    .has_value());
  }
}

TEST_F(TerminalEndToEnd, TheNinthSessionIsRefusedAndAnIdleOneIsSweptWithItsJournalEntry) {
  terminal::TerminalSessions::Limits limits;
  limits.idleTimeout = std::chrono::seconds(1);
  limits.sweepInterval = std::chrono::seconds(1);
  start(limits);
  struct Journal {
    std::mutex mutex;
    std::vector<std::optional<std::string>> subjects;
  };
  auto journal = std::make_shared<Journal>();
  auto recorder = std::make_shared<TerminalSessionRecorder>(
      registry, [journal](wire::AgentJournalEvent event, std::optional<std::string> subject) -> Async<void> {
        EXPECT_EQ(event, wire::AgentJournalEvent::sessionEnded);
        std::lock_guard lock(journal->mutex);
        journal->subjects.push_back(std::move(subject));
        co_return;
      });
  recorder->start(agent.executor());

  std::vector<contracts::TerminalSessionDTO> opened;
  for (int index = 0; index < 8; ++index) opened.push_back(open(project));
  auto ninth = request<contracts::TerminalSessionDTO>(MessageType::openTerminal,
                                                      contracts::OpenSessionRequest{project.rawValue, {}, {80, 24}});
  ASSERT_FALSE(ninth.has_value());
  EXPECT_EQ(ninth.error().code(), "TOO_MANY_SESSIONS");
  for (std::size_t index = 1; index < opened.size(); ++index) {
    ASSERT_TRUE(request<contracts::AcknowledgementDTO>(MessageType::closeTerminal,
                                                       contracts::CloseSessionRequest{opened[index].id}).has_value());
  }

  // Watched, the session stays; once the device lets go, the sweep ends it.
  auto stream = attach(opened[0].id);
  Screen screen;
  readUntil(*stream, screen, [](const Screen& shown) { return !shown.output.empty(); });
  EXPECT_EQ(service->attachmentCount(), 1);
  devices.await(stream->cancel());
  registry->startReaper();
  for (int attempt = 0; attempt < 400 && devices.await(registry->count()) > 0; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(devices.await(registry->count()), 0);
  EXPECT_EQ(service->attachmentCount(), 0);
  for (int attempt = 0; attempt < 500; ++attempt) {
    std::lock_guard lock(journal->mutex);
    if (!journal->subjects.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard lock(journal->mutex);
  EXPECT_EQ(journal->subjects.size(), 1U);
  registry->stopReaper();
}

TEST_F(TerminalEndToEnd, ASecretReachesTheProgramAndNothingElse) {
  start();
  const std::string secret = "Xq7-uncommon-Pw9";
  auto session = open(project);
  auto stream = attach(session.id);
  Screen screen;
  type(*stream, "stty -echo; printf 'Password: '; read pw; stty echo; echo; echo \"len=${#pw} sum=$(printf %s \"$pw\" | sha256sum | cut -c1-12)\"\n");
  readUntil(*stream, screen, [](const Screen& shown) {
    return std::ranges::any_of(shown.events, [](const wire::Frame& frame) {
      return MessageType{frame.header.messageType} == MessageType::secretPromptChanged;
    });
  });
  ASSERT_FALSE(screen.events.empty());
  auto shown = codec.decode<contracts::SecretPromptEvent>(screen.events.back().payload);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->session, session.id);
  ASSERT_TRUE(shown->hint.has_value());
  EXPECT_NE(shown->hint->find("Password"), std::string::npos);

  auto frame = contracts::TerminalSecretFraming::encode(session.id, Bytes::fromText(secret).span());
  auto applied = devices.await(device->requestFrame(MessageType::applySecret, Bytes(frame.reveal())));
  ASSERT_TRUE(applied.has_value()) << applied.error().text();
  readUntilText(*stream, screen, "len=16 sum=");
  // The prompt is withdrawn.
  readUntil(*stream, screen, [](const Screen& shown) {
    return std::ranges::any_of(shown.events, [](const wire::Frame& each) {
      auto event = codec.decode<contracts::SecretPromptEvent>(each.payload);
      return event && !event->hint;
    });
  });
  // sha256("Xq7-uncommon-Pw9") begins with these 12 digits: the program got the secret unchanged.
  const std::string expected = [&] {
    std::string command = "printf %s '" + secret + "' | sha256sum | cut -c1-12";
    std::string digits(12, ' ');
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe && std::fread(digits.data(), 1, 12, pipe) != 12) digits.clear();
    if (pipe) ::pclose(pipe);
    return digits;
  }();
  EXPECT_NE(screen.output.find("sum=" + expected), std::string::npos) << screen.output;

  // Nowhere else: not in what the device saw, the scrollback, nor any file the agent wrote.
  EXPECT_EQ(screen.output.find(secret), std::string::npos);
  for (const auto& event : screen.events) EXPECT_EQ(event.payload.asText().find(secret), std::string::npos);
  auto scrollback = devices.await(registry->recentOutput(domain::TerminalSessionID{session.id}, 1 << 20));
  EXPECT_EQ(scrollback.asText().find(secret), std::string::npos);
  for (const auto& root : {agent.dataFolder(), folder.path()}) {
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      std::stringstream contents;
      contents << file.rdbuf();
      EXPECT_EQ(contents.str().find(secret), std::string::npos) << entry.path();
    }
  }
}

TEST_F(TerminalEndToEnd, AReadOnlyFolderIsReadOnlyInItsTerminalExceptItsWritableParts) {
  if (!terminal::SandboxProfile::isAvailable()) GTEST_SKIP() << "the sandbox tool cannot run here";
  start();
  auto rootSession = open(readOnly);
  auto stream = attach(rootSession.id);
  Screen screen;
  type(*stream, "touch blocked.txt; echo root-rc=$?\n");
  readUntilText(*stream, screen, "root-rc=");
  EXPECT_EQ(screen.output.find("root-rc=0"), std::string::npos) << screen.output;
  EXPECT_FALSE(fs::exists(folder.path() / "readonly/blocked.txt"));

  auto scratch = open(readOnly, "scratch");
  EXPECT_EQ(scratch.isSandboxed, true);
  auto writable = attach(scratch.id);
  Screen scratchScreen;
  type(*writable, "touch allowed.txt; echo sub-rc=$?\n");
  readUntilText(*writable, scratchScreen, "sub-rc=0");
  EXPECT_TRUE(fs::exists(folder.path() / "readonly/scratch/allowed.txt"));
}
}  // namespace
}  // namespace qv::agent
