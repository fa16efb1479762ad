// Terminal sessions driven by a simulated device over loopback QUIC through the real agent: opening,
// paced attachments, typing, resizing, interrupts, marked commands, submissions, links, listing, the
// session limit, the idle sweep, secrets and the read-only sandbox.
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "AgentCore/terminal/TerminalAgentService.h"
#include "AgentCore/terminal/TerminalSessionRecorder.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceTerminalLocator.h"
#include "TerminalService/holder/SessionHolder.h"
#include "FileService/WorkspaceStorage.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/TerminalFraming.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"
#include "support/TemporaryFolder.h"
#include "support/TerminalAttachment.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
using concurrency::Async;
using qv::testing::AgentUnderTest;
using qv::testing::DeviceSimulator;
using qv::testing::SimulatedStream;
using wire::MessageType;

const wire::WireCodec codec;

using qv::testing::Screen;

class TerminalEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder.path() / "project/sub");
    fs::create_directories(folder.path() / "readonly/scratch");
    workspaces = std::make_shared<WorkspaceRegistry>(
        std::make_shared<files::FileWorkspaceStorage>(folder.path() / "workspaces.json"),
        std::make_shared<FolderBookmarks>(), std::make_shared<files::SystemFileSystem>());
    project = workspaces->add(folder.path() / "project", "Project", domain::AccessPolicy::readWrite)->id;
    auto scratch = domain::AccessRule::fromPath("scratch", domain::AccessMode::readWrite);
    readOnly = workspaces->add(folder.path() / "readonly", "Shelf",
                               domain::AccessPolicy::build(domain::AccessMode::readOnly, {*scratch}))->id;
  }

  void TearDown() override {
    devices.closeAll();
    if (registry) agent.run(registry->terminateAll(domain::TerminationReason::agentShutdown));
  }

  void start(terminal::TerminalSessions::Limits limits = {}) {
    limits.spillDirectory = folder.path() / "spill";
    auto locator = std::make_shared<WorkspaceTerminalLocator>(
        workspaces, std::make_shared<PathGuard>(std::make_shared<files::SystemFileSystem>()),
        std::make_shared<files::SystemFileSystem>(),
        concurrency::BlockingIOExecutor::make(agent.executor(), "quorvantel.locator-e2e", 1));
    auto maker = [shell = shell](std::string directory, domain::TerminalSize size, std::int64_t scrollback,
                                 const terminal::SandboxProfile& sandbox) {
      terminal::PTYConfiguration configuration;
      const std::string program = *shell;
      configuration.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", directory}, {"TERM", "xterm-256color"},
                                   {"PS1", "$ "}, {"LANG", "C.UTF-8"}};
      if (sandbox.isUnrestricted()) {
        configuration.executable = program;
        configuration.arguments = {program};
      } else {
        configuration.executable = std::string(terminal::SandboxProfile::executable);
        configuration.arguments = sandbox.launch(program);
        configuration.isSandboxed = true;
      }
      if (sandbox.isUnrestricted()) {
        if (program.ends_with("bash")) configuration.arguments.insert(configuration.arguments.end(), {"--noprofile", "--norc"});
        if (program.ends_with("zsh")) configuration.arguments.push_back("-f");
        if (program.ends_with("fish")) configuration.arguments.push_back("--no-config");
      }
      configuration.workingDirectory = std::move(directory);
      configuration.size = size;
      configuration.scrollbackBytes = scrollback;
      configuration.shellFamily = domain::shellFamily(program);
      return configuration;
    };
    registry = concurrency::makeActor<terminal::TerminalSessions>(
        agent.executor(), locator, limits,
        concurrency::makeActor<terminal::ResizeCoalescer>(agent.executor(), std::chrono::milliseconds(50)),
        [] { return SystemClock::shared().now(); }, terminal::TerminalLinkShim{folder.path() / "links"}, nullptr, maker,
        concurrency::BlockingIOExecutor::make(agent.executor(), "quorvantel.terminal-e2e", 2));
    service = std::make_shared<TerminalAgentService>(
        registry, []() -> Async<std::unordered_set<domain::TerminalSessionID>> {
          co_return std::unordered_set<domain::TerminalSessionID>{};
        });
    agent.registerService(service);
    device = devices.greeted(agent.pairedDevice());
  }

  template <class Response, class Request>
  qv::testing::SimResult<Response> request(MessageType type, const Request& payload) {
    return devices.await(device->request<Response>(type, payload));
  }

  contracts::TerminalSessionDTO open(domain::WorkspaceID workspace, std::optional<std::string> directory = std::nullopt,
                                     contracts::TerminalSizeDTO size = {80, 24}) {
    auto opened = request<contracts::TerminalSessionDTO>(MessageType::openTerminal,
                                                         contracts::OpenSessionRequest{workspace.rawValue, directory, size});
    if (!opened) throw std::runtime_error(opened.error().text());
    return *opened;
  }

  std::unique_ptr<SimulatedStream> attach(const Uuid& session, bool acceptsLinks = false) {
    auto stream = devices.await(device->stream(
        MessageType::attachTerminal, contracts::AttachSessionRequest{session, std::nullopt, acceptsLinks, true}));
    if (!stream) throw std::runtime_error(stream.error().text());
    return std::move(*stream);
  }

  void type(const SimulatedStream& stream, std::string_view text) {
    ASSERT_TRUE(qv::testing::typeInto(devices, *device, stream, text));
  }
  void readUntil(SimulatedStream& stream, Screen& screen, const std::function<bool(const Screen&)>& until,
                 std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    qv::testing::readUntil(devices, stream, screen, until, limit);
  }
  void readUntilText(SimulatedStream& stream, Screen& screen, std::string_view text) {
    qv::testing::readUntilText(devices, stream, screen, text);
  }

  // A session of the project printing 120 numbered lines, attached and read up to the twentieth.
  struct Producing {
    contracts::TerminalSessionDTO session;
    std::unique_ptr<SimulatedStream> stream;
    Screen shown;
  };
  Producing startProducing() {
    Producing producing{open(project), nullptr, {}};
    producing.stream = attach(producing.session.id);
    type(*producing.stream, "for i in $(seq 1 120); do echo line-$i; sleep 0.02; done\n");
    readUntilText(*producing.stream, producing.shown, "line-20\r\n");
    return producing;
  }

  test::TemporaryFolder folder;
  AgentUnderTest agent;
  qv::testing::SimulatedDevices devices;
  std::shared_ptr<WorkspaceRegistry> workspaces;
  domain::WorkspaceID project;
  domain::WorkspaceID readOnly;
  std::shared_ptr<std::string> shell = std::make_shared<std::string>("/bin/bash");
  std::shared_ptr<terminal::TerminalSessions> registry;
  std::shared_ptr<TerminalAgentService> service;
  std::shared_ptr<DeviceSimulator> device;
};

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

// The session holder on a context of its own, as in its own process; contexts are kept for the life of
// the process because the holder's reading threads may still hand it their last event.
struct HolderOnItsOwn {
  explicit HolderOnItsOwn(const fs::path& folder) : socket((folder / "holder-1.sock").string()) {
    // Never destroyed, not even at exit, when such a thread may still be running.
    static auto* contexts = new std::vector<std::unique_ptr<asio::io_context>>();
    contexts->push_back(std::make_unique<asio::io_context>());
    context = contexts->back().get();
    work.emplace(context->get_executor());
    thread = std::thread([this] { context->run(); });
    terminal::SessionHolder::Options options;
    options.exitsWhenIdle = false;
    holder = concurrency::makeActor<terminal::SessionHolder>(context->get_executor(), socket, options, [] {});
    EXPECT_TRUE(asio::co_spawn(*context, holder->start(), asio::use_future).get());
  }
  ~HolderOnItsOwn() {
    asio::co_spawn(*context, holder->stop(), asio::use_future).get();
    // What the stop set going (a connection's reader ending, its consumer joining the reading thread)
    // runs before the context stops: each round ends once everything posted before it has run.
    for (int round = 0; round < 20; ++round) asio::post(*context, asio::use_future).get();
    work.reset();
    context->stop();
    thread.join();
    // Only now: its handlers ran on the context's thread, which has ended.
    holder.reset();
    // The agent side's reading threads see the holder's sockets close and hand their end to the test's
    // contexts; they are given the moment that takes before the fixture takes those contexts down.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Connects the way the agent does and lets `registry` adopt what the holder kept; the number adopted.
  std::int64_t adopt(qv::testing::SimulatedDevices& devices, const concurrency::Executor& executor,
                     const std::shared_ptr<terminal::TerminalSessions>& registry) {
    auto connected = devices.await(
        terminal::HolderClient::connect(executor, socket, std::nullopt, "", std::chrono::seconds(5), std::nullopt));
    if (!connected) throw std::runtime_error(terminal::describe(connected.error()));
    records.clear();
    for (const auto& session : connected->second) records.push_back(session.record);
    return devices.await(registry->attachHolder(connected->first, std::move(connected->second)));
  }

  std::string socket;
  std::vector<terminal::HeldSessionRecord> records;
  asio::io_context* context = nullptr;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::shared_ptr<terminal::SessionHolder> holder;
};

TEST_F(TerminalEndToEnd, AStopHandsTheSessionToTheHolderAndTheNextAgentReattachesWithNothingLost) {
  HolderOnItsOwn held(folder.path());
  auto adopt = [&] { return held.adopt(devices, agent.executor(), registry); };
  start();
  EXPECT_EQ(adopt(), 0);
  auto [opened, stream, before] = startProducing();
  // The agent stops: the session goes to the holder and the device's attachment ends.
  ASSERT_TRUE(devices.await(registry->handOffAllToHolder()));
  readUntil(*stream, before, [](const Screen& shown) { return shown.ended; });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  // The next agent adopts it, and the device attaches again from the last chunk it has.
  start();
  EXPECT_EQ(adopt(), 1);
  auto again = devices.await(device->stream(MessageType::attachTerminal,
                                            contracts::AttachSessionRequest{opened.id, before.lastSequence, false, false}));
  ASSERT_TRUE(again) << again.error().text();
  Screen after;
  readUntilText(**again, after, "line-120\r\n");
  EXPECT_EQ(after.firstTruncatedBefore, false);
  const std::string all = before.output + after.output;
  std::size_t at = 0;
  for (int line = 1; line <= 120; ++line) {
    const std::string text = "line-" + std::to_string(line) + "\r\n";
    const auto found = all.find(text, at);
    ASSERT_NE(found, std::string::npos) << text;
    EXPECT_EQ(all.find(text, found + 1), std::string::npos) << text << " twice";
    at = found + text.size();
  }
}

TEST_F(TerminalEndToEnd, AnAgentThatVanishesLeavesTheOutputToTheHolderAndTheDeviceLearnsOfTheGap) {
  HolderOnItsOwn held(folder.path());
  auto adopt = [&] { return held.adopt(devices, agent.executor(), registry); };
  const auto& records = held.records;
  start();
  EXPECT_EQ(adopt(), 0);
  auto [opened, stream, before] = startProducing();
  // The agent is gone without a word: its registry, its sessions and its connection to the holder go.
  std::weak_ptr<terminal::TerminalSessions> vanished = registry;
  start();
  ASSERT_TRUE(vanished.expired());
  // The producer runs on for a while with nobody but the holder reading it.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(adopt(), 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].dropped);
  EXPECT_FALSE(records[0].handedOff);
  auto again = devices.await(device->stream(MessageType::attachTerminal,
                                            contracts::AttachSessionRequest{opened.id, before.lastSequence, false, false}));
  ASSERT_TRUE(again) << again.error().text();
  Screen after;
  readUntilText(**again, after, "line-120\r\n");
  EXPECT_EQ(after.firstTruncatedBefore, true);
  EXPECT_GT(after.lastSequence, before.lastSequence + 4000);
  // Nothing comes twice, and from the first line after the gap every line follows in order.
  const std::string all = before.output + after.output;
  int first = 0;
  for (int line = 120; line >= 1; --line) {
    if (after.output.find("line-" + std::to_string(line) + "\r\n") == std::string::npos) {
      first = line + 1;
      break;
    }
  }
  ASSERT_GT(first, 20);
  for (int line = 1; line <= 120; ++line) {
    const std::string text = "line-" + std::to_string(line) + "\r\n";
    const auto found = all.find(text);
    if (found == std::string::npos) continue;
    EXPECT_EQ(all.find(text, found + 1), std::string::npos) << text << " twice";
  }
  for (int line = first; line <= 120; ++line) {
    EXPECT_NE(after.output.find("line-" + std::to_string(line) + "\r\n"), std::string::npos) << line;
  }
}

TEST_F(TerminalEndToEnd, WhenTheHolderDiesItsSessionsEndAndNewOnesStartInTheAgent) {
  HolderOnItsOwn held(folder.path());
  start();
  EXPECT_EQ(held.adopt(devices, agent.executor(), registry), 0);
  auto opened = open(project);
  auto stream = attach(opened.id);
  Screen screen;
  type(*stream, "echo held-$((6*7))\n");
  readUntilText(*stream, screen, "held-42");
  // The holder goes: its shells are hung up and the link is lost.
  asio::co_spawn(*held.context, held.holder->stop(), asio::use_future).get();
  readUntil(*stream, screen, [](const Screen& shown) { return shown.ended; });
  ASSERT_TRUE(screen.finalState.has_value());
  EXPECT_EQ(screen.finalState->state.kind, contracts::TerminalSessionStateDTO::Kind::terminated);
  EXPECT_EQ(screen.finalState->state.reason, contracts::TerminationReasonDTO::agentShutdown);

  auto direct = open(project);
  auto session = devices.await(registry->lookup(domain::TerminalSessionID{direct.id}));
  ASSERT_TRUE(session);
  EXPECT_FALSE((*session)->hasHolderLink());
  EXPECT_EQ(devices.await(registry->sessionsAtRisk()), 1);
}

}  // namespace
}  // namespace qv::agent
