// Launch checks of managed processes and their transient scope.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "processes/ManagedLaunch.h"
#include "support/TemporaryFolder.h"

namespace qv::processes {
namespace {

namespace Reason = domain::LaunchFailureReasonCase;
using childprocess::ChildProcessPlan;

struct ManagedLaunchTest : ::testing::Test {
  test::TemporaryFolder folder;
  std::string bin = (folder.path() / "bin").string();
  std::string other = (folder.path() / "other").string();
  std::string work = (folder.path() / "work").string();

  void SetUp() override {
    for (const auto& made : {bin, other, work}) std::filesystem::create_directory(made);
    file(bin + "/tool", 0700);
    file(other + "/tool", 0700);
    file(bin + "/notes", 0600);
    file(other + "/notes", 0700);
    file(bin + "/plain", 0600);
    file(work + "/run.sh", 0700);
    std::filesystem::create_directory(bin + "/folder");
  }
  static void file(const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
  }
  ChildProcessPlan plan(std::string executable, std::string directory = {}) const {
    return ChildProcessPlan{std::move(executable), {"--port", "0"}, directory.empty() ? work : directory, {}};
  }
};

TEST_F(ManagedLaunchTest, FailuresKeepTheirReasonsWhateverWrapsTheLaunch) {
  const std::string path = bin + "::" + other;
  struct Case {
    ChildProcessPlan plan;
    domain::LaunchFailureReason reason;
  };
  const std::vector<Case> cases{
      {plan("tool", work + "/missing"), Reason::workingDirectoryUnavailable{}},
      {plan("tool", bin + "/plain"), Reason::workingDirectoryUnavailable{}},
      {plan("absent"), Reason::executableNotFound{}},
      {plan(bin + "/absent"), Reason::executableNotFound{}},
      {plan("./absent.sh"), Reason::executableNotFound{}},
      {plan("plain"), Reason::permissionDenied{}},
      {plan(bin + "/plain"), Reason::permissionDenied{}},
      {plan("folder"), Reason::permissionDenied{}},
  };
  for (bool scoped : {false, true}) {
    for (const auto& test : cases) {
      auto made = managedLaunchPlan(test.plan, scoped, path);
      ASSERT_FALSE(made.has_value()) << test.plan.executable;
      EXPECT_EQ(made.error(), test.reason) << test.plan.executable << " " << test.plan.workingDirectory;
    }
  }
}

TEST_F(ManagedLaunchTest, TheScopeRunsTheExecutableTheSearchFound) {
  const std::string path = bin + ":" + other;
  struct Case {
    std::string executable;
    std::string found;
  };
  const std::vector<Case> cases{
      {"tool", bin + "/tool"},
      // Not runnable where it is first found: the next one counts.
      {"notes", other + "/notes"},
      {"./run.sh", work + "/run.sh"},
      {bin + "/tool", bin + "/tool"},
  };
  for (const auto& test : cases) {
    auto unscoped = managedLaunchPlan(plan(test.executable), false, path);
    ASSERT_TRUE(unscoped.has_value()) << test.executable;
    EXPECT_EQ(*unscoped, plan(test.executable));
    auto scoped = managedLaunchPlan(plan(test.executable), true, path);
    ASSERT_TRUE(scoped.has_value()) << test.executable;
    EXPECT_EQ(scoped->executable, "/usr/bin/systemd-run");
    EXPECT_EQ(scoped->arguments, (std::vector<std::string>{"--user", "--scope", "--quiet", "--collect", "--",
                                                           test.found, "--port", "0"}));
    EXPECT_EQ(scoped->workingDirectory, work);
  }
}

}  // namespace
}  // namespace qv::processes
