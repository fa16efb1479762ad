// The session recorder over a registry of real shells: which ends are journalled, with which subject.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "AgentCore/terminal/TerminalSessionRecorder.h"
#include "AgentCore/terminal/TerminalTesting.h"

namespace qv::agent {
namespace {

using concurrency::Async;

struct Entries {
  std::mutex mutex;
  std::vector<std::pair<wire::AgentJournalEvent, std::optional<std::string>>> written;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return written.size();
  }
  // Waits a little for `count` entries; gives what there is.
  std::vector<std::pair<wire::AgentJournalEvent, std::optional<std::string>>> awaitCount(std::size_t count) {
    for (int attempt = 0; attempt < 1000 && this->count() < count; ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    return written;
  }
};

std::shared_ptr<TerminalSessionRecorder> recorderOver(testing::TerminalRig& rig, std::shared_ptr<Entries> entries) {
  return std::make_shared<TerminalSessionRecorder>(
      rig.registry, [entries](wire::AgentJournalEvent event, std::optional<std::string> subject) -> Async<void> {
        std::lock_guard lock(entries->mutex);
        entries->written.emplace_back(event, std::move(subject));
        co_return;
      });
}

TEST(TerminalSessionRecorder, DecidesWhichEndsAreJournalled) {
  namespace State = domain::TerminalSessionStateCase;
  using Reason = domain::TerminationReason;
  EXPECT_FALSE(TerminalSessionRecorder::isRecorded(State::running{}));
  EXPECT_TRUE(TerminalSessionRecorder::isRecorded(State::exited{0}));
  EXPECT_TRUE(TerminalSessionRecorder::isRecorded(State::exited{137}));
  EXPECT_FALSE(TerminalSessionRecorder::isRecorded(State::terminated{Reason::closedByUser}));
  for (const Reason reason : {Reason::idleTimeout, Reason::agentShutdown, Reason::workspaceRemoved})
    EXPECT_TRUE(TerminalSessionRecorder::isRecorded(State::terminated{reason}));
}

TEST(TerminalSessionRecorder, JournalsExitsAndTimeOutsOnceButNotCloses) {
  terminal::TerminalSessions::Limits limits;
  limits.idleTimeout = std::chrono::seconds(0);
  testing::TerminalRig rig(limits);
  auto entries = std::make_shared<Entries>();
  auto recorder = recorderOver(rig, entries);
  recorder->start(rig.context.get_executor());
  recorder->start(rig.context.get_executor());

  // Closed by a device: nothing.
  auto closed = rig.open();
  ASSERT_TRUE(rig.await(rig.registry->close(closed.id)).has_value());

  // A shell that exits with 0: one entry with the session's title.
  auto exiting = rig.open("sub");
  auto pty = *rig.await(rig.registry->lookup(exiting.id));
  rig.await(pty->write(Bytes::fromText("exit 0\n")));
  auto written = entries->awaitCount(1);
  ASSERT_EQ(written.size(), 1U);
  EXPECT_EQ(written[0].first, wire::AgentJournalEvent::sessionEnded);
  EXPECT_EQ(written[0].second, "sub");

  // Ended by the idle time-out: the registry publishes the end before it forgets the session.
  ASSERT_TRUE(rig.await(rig.registry->close(exiting.id)).has_value());
  rig.open();
  rig.await(rig.registry->sweep());
  written = entries->awaitCount(2);
  ASSERT_EQ(written.size(), 2U);
  EXPECT_EQ(written[1].first, wire::AgentJournalEvent::sessionEnded);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(entries->count(), 2U);

  recorder->stop();
}

}  // namespace
}  // namespace qv::agent
