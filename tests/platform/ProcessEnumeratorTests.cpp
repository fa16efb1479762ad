#include "platform/processes/ProcessEnumerator.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qv::platform {
namespace {

std::string statLine(std::string_view pid, std::string_view name, std::string_view utime,
                     std::string_view stime, std::string_view start, std::string_view rss) {
  // Fields 3..24 after the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt,
  // cmajflt, utime, stime, cutime, cstime, priority, nice, threads, itrealvalue, starttime, vsize, rss.
  return std::string(pid) + " (" + std::string(name) + ") S 1 1 1 0 -1 0 0 0 0 0 " + std::string(utime) +
         " " + std::string(stime) + " 0 0 20 0 1 0 " + std::string(start) + " 1000 " + std::string(rss) +
         " 0 0\n";
}

TEST(ProcessEnumerator, StatLinesGiveTheRowFigures) {
  auto figures = parseStatFigures(statLine("42", "we) ird (x", "150", "50", "1234", "10"));
  ASSERT_TRUE(figures);
  EXPECT_EQ(*figures, (ProcessStatFigures{42, "we) ird (x", 150, 50, 1234, 10}));

  EXPECT_FALSE(parseStatFigures(statLine("0", "idle", "1", "1", "1", "1")));
  EXPECT_FALSE(parseStatFigures(statLine("7", "a", "x", "1", "1", "1")));
  EXPECT_FALSE(parseStatFigures("7 (short) S 1 1 1 0 -1 0 0 0 0 0 1 1"));
  EXPECT_EQ(parseStatFigures(statLine("8", "\xff\xfe", "1", "1", "1", "1"))->name, "\uFFFD\uFFFD");
}

TEST(ProcessEnumerator, StatusBootTimeAndCommandLinesParse) {
  EXPECT_EQ(parseEffectiveUserID("Name:\tx\nUid:\t1000\t1001\t1000\t1000\nGid:\t5\t5\t5\t5\n"), 1001u);
  EXPECT_EQ(parseEffectiveUserID("Name:\tx\n"), std::nullopt);
  EXPECT_EQ(parseBootTime("cpu 1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n"), 1700000000);
  EXPECT_EQ(parseBootTime("cpu 1 2 3\n"), std::nullopt);

  struct Case {
    std::string_view cmdline;
    std::optional<std::string> expected;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"python3\0-m\0http.server\0"sv, "python3 -m http.server"},
      {"echo\0a b\0"sv, "echo a b"},
      {"sh\0\0-c\0"sv, "sh -c"},
      {"nginx: worker process"sv, "nginx: worker process"},
      {""sv, std::nullopt},
      {"\0\0"sv, std::nullopt},
  };
  for (const auto& testCase : cases) EXPECT_EQ(joinCommandLine(testCase.cmdline), testCase.expected);
}

class FakeProcfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("qv-procfs-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    write("stat", "cpu 1 2 3\nbtime 1700000000\n");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::filesystem::path& relative, std::string_view text) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  void process(std::string_view pid, std::uint32_t uid, std::string_view cmdline) {
    std::string folder(pid);
    write(folder + "/stat", statLine(pid, "srv", "250", "50", "1000", "3"));
    write(folder + "/status",
          "Name:\tsrv\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\t0\t0\n");
    write(folder + "/cmdline", cmdline);
  }

  std::filesystem::path root_;
};

TEST_F(FakeProcfs, RowsOfEveryUserWithTimesInTicksAndMemoryInPages) {
  using namespace std::string_view_literals;
  process("10", 1000, "srv\0--port\0001\0"sv);
  process("11", 0, "secret\0--password=hunter2\0"sv);
  // A process that ended between listing and reading, and entries that are no processes.
  std::filesystem::create_directories(root_ / "12");
  std::filesystem::create_directories(root_ / "self");
  std::filesystem::create_directories(root_ / "0");

  ProcfsProcessEnumerator enumerator(root_, 1000);
  auto rows = enumerator.processes();
  ASSERT_TRUE(rows);
  std::sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  ASSERT_EQ(rows->size(), 2u);
  const auto ticks = ::sysconf(_SC_CLK_TCK);
  const auto page = ::sysconf(_SC_PAGESIZE);
  EXPECT_EQ((*rows)[0].pid, 10);
  EXPECT_EQ((*rows)[0].userID, 1000u);
  EXPECT_EQ((*rows)[0].name, "srv");
  EXPECT_EQ((*rows)[0].startedAt,
            qv::timestampFromMicroseconds(1'700'000'000'000'000LL + 1000LL * 1'000'000 / ticks));
  EXPECT_EQ((*rows)[0].cpuTimeNanoseconds, 300ULL * 1'000'000'000ULL / static_cast<std::uint64_t>(ticks));
  EXPECT_EQ((*rows)[0].residentMemory, 3 * page);
  EXPECT_EQ((*rows)[1].userID, 0u);

  EXPECT_EQ(enumerator.command(10), "srv --port 1");
  EXPECT_EQ(enumerator.command(11), std::nullopt) << "another user's arguments stay unread";
  EXPECT_EQ(enumerator.command(12), std::nullopt);
  EXPECT_EQ(enumerator.command(99), std::nullopt);
  EXPECT_EQ(enumerator.currentUserID(), 1000u);
}

TEST_F(FakeProcfs, AnUnreadableTableFailsWithItsErrno) {
  std::filesystem::remove(root_ / "stat");
  auto rows = ProcfsProcessEnumerator(root_, 1000).processes();
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().code, ENOENT);
}

TEST(ProcessEnumerator, ReadsThisComputersTable) {
  ProcfsProcessEnumerator enumerator;
  auto rows = enumerator.processes();
  ASSERT_TRUE(rows);
  auto self = std::find_if(rows->begin(), rows->end(), [](const auto& row) { return row.pid == ::getpid(); });
  ASSERT_NE(self, rows->end());
  EXPECT_EQ(self->userID, ::geteuid());
  EXPECT_TRUE(self->residentMemory && *self->residentMemory > 0);
  auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  EXPECT_LE(self->startedAt, now);
  EXPECT_GT(self->startedAt, now - std::chrono::hours(1));
  auto command = enumerator.command(::getpid());
  ASSERT_TRUE(command);
  EXPECT_NE(command->find("platform_tests"), std::string::npos) << *command;
}

TEST(ProcessEnumerator, AnotherUsersProcessShowsNoCommandLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as nobody needs root";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "30",
             nullptr);
    ::_exit(127);
  }
  ProcfsProcessEnumerator enumerator;
  std::optional<RawProcess> row;
  for (int attempt = 0; attempt < 200 && !(row && row->name == "sleep"); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto rows = enumerator.processes();
    ASSERT_TRUE(rows);
    auto found = std::find_if(rows->begin(), rows->end(), [&](const auto& r) { return r.pid == child; });
    if (found != rows->end()) row = *found;
  }
  auto command = enumerator.command(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(row && row->name == "sleep");
  EXPECT_EQ(row->userID, 65534u);
  EXPECT_EQ(command, std::nullopt);
}

}  // namespace
}  // namespace qv::platform
