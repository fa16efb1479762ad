// Terminal sessions that outlive the agent: handed to the session holder at a stop, kept by it when the
// agent vanishes, and started in the agent again when the holder dies.
#include "TerminalEndToEnd.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <fstream>

#include "AgentCore/terminal/TerminalSessionRecorder.h"
#include "TerminalService/holder/SessionHolder.h"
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
