#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/io_context.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include "AgentCore/journal/AccessJournal.h"
#include "core/Coder.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using concurrency::testing::runToEnd;

std::shared_ptr<AccessJournal> openJournal(asio::io_context& context, const std::filesystem::path& directory,
                                           const std::shared_ptr<concurrency::BlockingIOExecutor>& blocking) {
  auto storage = std::make_shared<FileAccessJournalStorage>(directory, *domain::Calendar::named("UTC"));
  return AccessJournal::make(context.get_executor(), storage, AccessJournalLimits{}, true, nullptr,
                             std::chrono::seconds(60), SystemClock::shared(), blocking);
}

// Records distinct operations until it is killed; every call writes the record before it.
[[noreturn]] void appendForever(const std::filesystem::path& directory) {
  asio::io_context context;
  auto blocking = concurrency::BlockingIOExecutor::make(context.get_executor(), "test.crash", 2);
  auto journal = openJournal(context, directory, blocking);
  for (std::uint16_t index = 0;; ++index)
    runToEnd(context, journal->record(MessageType{static_cast<std::uint16_t>(0x0300 + index % 8)}, DeviceID{"phone"},
                                      AccessOutcomeCase::succeeded{}, AccessSubject{.detail = std::string(index % 97, 'd')}));
}

std::int64_t lineCount(const std::filesystem::path& directory) {
  std::int64_t lines = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    lines += std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  }
  return lines;
}

TEST(AccessJournalCrashTest, KillingTheWriterLosesNoWrittenLineAndNumberingGoesOn) {
  test::TemporaryFolder folder;
  const auto directory = folder.path() / "access";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) appendForever(directory);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (lineCount(directory) < 500 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  FileAccessJournalStorage storage(directory, *domain::Calendar::named("UTC"));
  std::vector<AccessRecord> written;
  for (const auto& day : storage.dayNames())
    for (auto& record : storage.readRecords(day)) written.push_back(std::move(record));
  ASSERT_GE(written.size(), 500u);
  // Every complete line reads: at most a torn last line is missing, and no number repeats or is skipped.
  EXPECT_GE(static_cast<std::int64_t>(written.size()), lineCount(directory) - 1);
  for (std::size_t index = 0; index < written.size(); ++index) EXPECT_EQ(written[index].sequence, index + 1);

  asio::io_context context;
  auto blocking = concurrency::BlockingIOExecutor::make(context.get_executor(), "test.crash", 2);
  auto reopened = openJournal(context, directory, blocking);
  runToEnd(context, reopened->record(MessageType::readFile, DeviceID{"phone"}, AccessOutcomeCase::succeeded{},
                                     std::nullopt));
  runToEnd(context, reopened->flush());
  auto newest = runToEnd(context, reopened->query(AccessQuery{std::nullopt, std::nullopt, std::nullopt,
                                                              std::nullopt, true, 1}));
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].sequence, written.back().sequence + 1);
  EXPECT_EQ(newest[0].operation, MessageType::readFile);
}

}  // namespace
}  // namespace qv::agent
