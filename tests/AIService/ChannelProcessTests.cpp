// Pipe tools as real child processes: numbered output with its backlog, standard error left out, the
// tool held on its write while nobody reads, input, exit codes and stops.
#include "AIService/ChannelProcess.h"

#include <gtest/gtest.h>

#include "support/Harness.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using domain::TerminalSessionState;
namespace State = domain::TerminalSessionStateCase;

childprocess::ChildProcessPlan shell(std::string script) {
  return childprocess::ChildProcessPlan{"/bin/sh", {"-c", std::move(script)}, "/", {}};
}

class ChannelProcessTest : public ::testing::Test {
 protected:
  std::shared_ptr<ChannelProcess> launch(const std::string& script) {
    auto process = ChannelProcess::launch(context.get_executor(), shell(script), session);
    if (!process) ADD_FAILURE() << "launch failed";
    return process ? *process : nullptr;
  }
  // Every chunk until the output ends.
  std::vector<domain::TerminalOutputChunk> readAll(ToolOutput& output) {
    std::vector<domain::TerminalOutputChunk> chunks;
    while (auto chunk = runToEnd(context, output.next())) chunks.push_back(std::move(*chunk));
    return chunks;
  }
  static std::string joined(const std::vector<domain::TerminalOutputChunk>& chunks) {
    std::string text;
    for (const auto& chunk : chunks) text += chunk.bytes.asText();
    return text;
  }
  // Runs the context until the process has exited, without reading its output.
  void waitWhileRunning(ChannelProcess& process, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (runToEnd(context, process.isRunning()) && std::chrono::steady_clock::now() < deadline) {
      context.restart();
      context.run_for(10ms);
    }
  }

  asio::io_context context;
  domain::TerminalSessionID session{Uuid::random()};
};

TEST_F(ChannelProcessTest, BufferNumbersStandardOutputOnlyAndEndsAfterItsBacklog) {
  ChannelOutputBuffer buffer(context.get_executor(), session);
  runToEnd(context, buffer.receive(Bytes::fromText("a"), domain::LogStream::output));
  runToEnd(context, buffer.receive(Bytes::fromText("err"), domain::LogStream::error));
  runToEnd(context, buffer.receive(Bytes{}, domain::LogStream::output));
  runToEnd(context, buffer.receive(Bytes::fromText("b"), domain::LogStream::output));
  runToEnd(context, buffer.finish());
  runToEnd(context, buffer.receive(Bytes::fromText("late"), domain::LogStream::output));
  auto chunks = readAll(*buffer.chunks());
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], (domain::TerminalOutputChunk{session, 1, Bytes::fromText("a"), false, false}));
  EXPECT_EQ(chunks[1], (domain::TerminalOutputChunk{session, 2, Bytes::fromText("b"), false, false}));
}

TEST_F(ChannelProcessTest, RecordsTheExitAfterTheWholeOutput) {
  struct Case {
    const char* script;
    std::int32_t status;
  };
  for (const auto& [script, status] :
       {Case{"echo one; echo two >&2; exit 3", 3}, Case{"echo one; kill -TERM $$", 143}}) {
    auto process = launch(script);
    ASSERT_TRUE(process);
    auto output = process->output();
    runToEnd(context, process->start());
    runToEnd(context, process->start());
    EXPECT_EQ(joined(readAll(*output)), "one\n") << script;
    waitWhileRunning(*process, 5s);
    drain(context);
    EXPECT_EQ(runToEnd(context, process->exitState()), TerminalSessionState(State::exited{status})) << script;
    EXPECT_EQ(runToEnd(context, process->stop()), Outcome::alreadyGone);
    EXPECT_EQ(runToEnd(context, process->exitState()), TerminalSessionState(State::exited{status}));
  }
}

TEST_F(ChannelProcessTest, AToolWaitsOnItsWriteUntilTheSessionReads) {
  auto process = launch("head -c 4000000 /dev/zero; exit 0");
  ASSERT_TRUE(process);
  auto output = process->output();
  runToEnd(context, process->start());
  waitWhileRunning(*process, 500ms);
  EXPECT_TRUE(runToEnd(context, process->isRunning()));
  std::size_t total = 0;
  for (const auto& chunk : readAll(*output)) total += chunk.bytes.size();
  EXPECT_EQ(total, 4000000u);
  waitWhileRunning(*process, 5s);
  EXPECT_FALSE(runToEnd(context, process->isRunning()));
}

TEST_F(ChannelProcessTest, WritesOnlyTheFirstBytesAndStopsAsClosedByUser) {
  auto process = launch("read line; echo \"got:$line\"; exec sleep 30");
  ASSERT_TRUE(process);
  auto output = process->output();
  runToEnd(context, process->start());
  auto sent =
      runToEnd(context, process->send(SessionInput{Bytes::fromText("hi\n"), {Bytes::fromText("x\n")}}));
  EXPECT_TRUE(sent.has_value());
  auto first = runToEnd(context, output->next());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes.asText(), "got:hi\n");
  EXPECT_EQ(first->sequence, 1u);

  EXPECT_EQ(runToEnd(context, process->stop()), Outcome::terminated);
  EXPECT_EQ(runToEnd(context, process->exitState()),
            TerminalSessionState(State::terminated{domain::TerminationReason::closedByUser}));
  EXPECT_FALSE(runToEnd(context, output->next()));
  auto refused = runToEnd(context, process->send(SessionInput::line("more")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), domain::TerminalError(domain::TerminalErrorCase::ioFailure{32}));
}

}  // namespace
}  // namespace qv::ai
