// Inspecting real child processes through /proc: folder, open files, environment, arguments, groups,
// descendants; processes that are gone; and the environment and argument parsers.
#include "platform/processes/ProcessInspector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/posix/SystemCalls.h"
#include "support/TemporaryFolder.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A child of this test in its own process group, killed and reaped at the end.
class Child {
 public:
  Child(const std::string& script, const std::string& folder, std::vector<std::string> environment) {
    posix::SpawnRequest request;
    request.executable = "/bin/sh";
    request.arguments = {"/bin/sh", "-c", script, "inspected"};
    request.environment = std::move(environment);
    request.workingDirectory = folder;
    auto quiet = posix::open("/dev/null", O_WRONLY);
    request.standardOutput = quiet->get();
    request.standardError = quiet->get();
    auto spawned = posix::spawn(request);
    if (!spawned) ADD_FAILURE() << "spawn failed: " << spawned.error().code;
    pid_ = spawned.value_or(0);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::killpg(pid_, SIGKILL);
    (void)posix::waitpid(pid_);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

template <class Probe>
bool eventually(Probe probe) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (probe()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ProcessInspector, ReadsAChildsFolderFilesEnvironmentAndArguments) {
  test::TemporaryFolder temporary;
  const auto file = temporary.path() / "open.txt";
  std::ofstream(file) << "x";
  Child child("exec 3<'" + file.string() + "' 4</dev/null; sleep 30 & sleep 30 & wait",
              temporary.path().string(), {"QV_A=1", "QV_B=x=y", "PATH=/usr/bin:/bin"});
  ProcfsProcessInspector inspector;
  const auto pid = child.pid();
  ASSERT_TRUE(eventually([&] { return inspector.descendants(pid).size() == 2; }));
  EXPECT_EQ(inspector.workingDirectory(pid), temporary.path().string());
  EXPECT_EQ(inspector.openFiles(pid), std::vector<std::string>{file.string()});
  EXPECT_EQ(inspector.environment(pid, {"QV_A", "QV_B", "MISSING"}),
            (std::map<std::string, std::string>{{"QV_A", "1"}, {"QV_B", "x=y"}}));
  EXPECT_TRUE(inspector.environment(pid, {}).empty());
  auto arguments = inspector.commandLine(pid);
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[0], "/bin/sh");
  EXPECT_EQ(arguments[3], "inspected");
  EXPECT_EQ(inspector.processGroup(pid), pid);
  EXPECT_TRUE(inspector.executablePath(pid));
  auto running = inspector.process(pid);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->parent, ::getpid());
  EXPECT_EQ(running->userID, ::geteuid());
  EXPECT_LT(std::chrono::abs(running->startedAt - std::chrono::time_point_cast<std::chrono::microseconds>(
                                                      std::chrono::system_clock::now())),
            60s);
  for (auto descendant : inspector.descendants(pid)) EXPECT_EQ(inspector.process(descendant)->parent, pid);
  auto all = inspector.processes();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const RunningProcess& p) { return p.pid == pid; }));
  EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const RunningProcess& p) { return p.pid <= 0; }));
}

TEST(ProcessInspector, AnswersNothingForAProcessThatIsGoneOrNotOurs) {
  ProcfsProcessInspector inspector;
  for (std::int32_t pid : {0, -1, 1 << 30}) {
    EXPECT_FALSE(inspector.workingDirectory(pid));
    EXPECT_TRUE(inspector.openFiles(pid).empty());
    EXPECT_TRUE(inspector.environment(pid, {"PATH"}).empty());
    EXPECT_TRUE(inspector.commandLine(pid).empty());
    EXPECT_FALSE(inspector.executablePath(pid));
    EXPECT_FALSE(inspector.process(pid));
    EXPECT_EQ(inspector.processGroup(pid), 0);
  }
  // Another user's process: the inspector of a user that owns nothing sees nothing.
  ProcfsProcessInspector stranger("/proc", 65533);
  EXPECT_FALSE(stranger.process(::getpid()));
  EXPECT_TRUE(stranger.processes().empty());
}

TEST(ProcessInspector, ParsesEnvironmentAreas) {
  const auto area = "HOME=/home/a\0A=b=c\0NOVALUE\0A2=\0HOME=/later\0\0LATE=1\0"s;
  EXPECT_EQ(parseEnvironment(area, {"HOME", "A", "A2", "NOVALUE", "LATE"}),
            (std::map<std::string, std::string>{{"HOME", "/later"}, {"A", "b=c"}, {"A2", ""}}));
  EXPECT_EQ(splitNulSeparated("tool\0-x\0"s), (std::vector<std::string>{"tool", "-x"}));
  EXPECT_EQ(splitNulSeparated("a\0\0b"s), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace qv::platform
