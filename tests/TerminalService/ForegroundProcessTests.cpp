// Foreground process queries against real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TerminalService/ForegroundProcess.h"

namespace qv::terminal {
namespace {

TEST(ForegroundProcessTest, ParsesArgumentAreas) {
  using ForegroundProcess::parseArguments;
  EXPECT_EQ(parseArguments(std::string("ls\0-la\0", 7)), (std::vector<std::string>{"ls", "-la"}));
  EXPECT_EQ(parseArguments(std::string("a\0\0b\0", 5)), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(parseArguments(std::string("\xff\0", 2)), (std::vector<std::string>{"\xef\xbf\xbd"}));
  EXPECT_TRUE(parseArguments("").empty());
  EXPECT_EQ(ForegroundProcess::commandNames({"/usr/local/bin/node", "/opt/tool/cli.js", "x"}),
            (std::vector<std::string>{"node", "cli.js"}));
  EXPECT_EQ(ForegroundProcess::commandNames({"vim"}), (std::vector<std::string>{"vim"}));
  EXPECT_EQ(ForegroundProcess::commandNames({"/usr/bin/"}), (std::vector<std::string>{"bin"}));
}

TEST(ForegroundProcessTest, ReadsCommandsAndGroupMembersOfRealProcesses) {
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", "-c", "sleep 30 & sleep 30 & wait", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(leader, leader);
  const std::vector<std::string> sleeping{"sleep", "30"};
  std::vector<std::int32_t> members;
  // The shell's children join the group before they have become `sleep` (a child between fork and
  // exec, or inside exec, reads as the shell or as no command at all).
  for (int attempt = 0; attempt < 200; ++attempt) {
    members = ForegroundProcess::groupMembers(leader, 8);
    if (members.size() == 2 && ForegroundProcess::command(members[0]) == sleeping &&
        ForegroundProcess::command(members[1]) == sleeping) {
      break;
    }
    ::usleep(10000);
  }
  EXPECT_EQ(ForegroundProcess::command(leader), (std::vector<std::string>{"sh", "-c", "sleep 30 & sleep 30 & wait"}));
  ASSERT_EQ(members.size(), 2U);
  EXPECT_LT(members[0], members[1]);
  EXPECT_EQ(ForegroundProcess::command(members[0]), sleeping);
  EXPECT_EQ(ForegroundProcess::groupMembers(leader, 1).size(), 1U);
  ::kill(-leader, SIGKILL);
  ::waitpid(leader, nullptr, 0);
  EXPECT_TRUE(ForegroundProcess::command(leader).empty());
}

}  // namespace
}  // namespace qv::terminal
