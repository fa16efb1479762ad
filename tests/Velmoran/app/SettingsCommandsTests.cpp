// The settings on the agent's terminal: each command changes what the settings window would, through the
// agent model, and prints where it stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Velmoran/app/SettingsCommands.h"
#include "Velmoran/model/ModelFixture.h"

namespace qv::app {
namespace {

// The registry's workspaces as the workspace service lists them, reachable ones marked so.
class AvailableListing final : public WorkspaceListingPort {
 public:
  explicit AvailableListing(std::shared_ptr<agent::WorkspaceRegistry> registry)
      : registry_(std::move(registry)), inner_(std::make_shared<testing::RegistryListing>(registry_)) {}
  concurrency::Async<std::optional<std::vector<contracts::WorkspaceDTO>>> listWorkspaces() override {
    auto listed = co_await inner_->listWorkspaces();
    if (listed)
      for (auto& each : *listed) each.isAvailable = registry_->root(domain::WorkspaceID{each.id}).has_value();
    co_return listed;
  }

 private:
  std::shared_ptr<agent::WorkspaceRegistry> registry_;
  std::shared_ptr<testing::RegistryListing> inner_;
};

struct SettingsCommandsTest : testing::ModelFixture {
  std::shared_ptr<AvailableListing> listing = std::make_shared<AvailableListing>(workspaces);
  std::mutex mutex;
  std::vector<std::string> printed;

  void SetUp() override {
    testing::ModelFixture::SetUp();
    await(model->setWorkspaceListing(listing));
  }
  bool type(const std::string& line) {
    return SettingsCommands::command(line, background.executor(), model, diagnosticLog, [this](const std::string& text) {
      std::lock_guard lock(mutex);
      printed.push_back(text);
    });
  }
  // Waits for the next printed answer.
  std::string answer() {
    std::string text;
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      if (printed.empty()) return false;
      text = printed.front();
      printed.erase(printed.begin());
      return true;
    }));
    return text;
  }
};

TEST_F(SettingsCommandsTest, FoldersRulesAbilitiesLimitsAndTheJournal) {
  EXPECT_FALSE(type("nonsense"));
  ASSERT_TRUE(type("workspaces"));
  EXPECT_EQ(answer(), "no workspaces: add a project folder with workspace add <folder>\n");

  const auto project = folder.path() / "My Project";
  std::filesystem::create_directories(project / "docs");
  ASSERT_TRUE(type("workspace add " + project.string()));
  ASSERT_TRUE(eventually([&] { return state()->workspaces.size() == 1; }));
  ASSERT_TRUE(type("rule add 1 read " + (project / "docs").string()));
  ASSERT_TRUE(eventually([&] { return state()->workspaces[0].accessRules.has_value(); }));
  ASSERT_TRUE(type("workspace export 1 off"));
  ASSERT_TRUE(eventually([&] { return state()->workspaces[0].allowsExport == false; }));
  ASSERT_TRUE(type("workspaces"));
  EXPECT_EQ(answer(), "1. My Project  read and write, rules: 1, files do not leave this computer\n     docs  read only\n");
  ASSERT_TRUE(type("workspace remove 2"));
  EXPECT_EQ(answer(), "no such workspace (type workspaces)\n");

  ASSERT_TRUE(type("ability terminateProcesses off"));
  EXPECT_NE(answer().find("terminateProcesses        off"), std::string::npos);
  ASSERT_TRUE(type("ability TerminateProcesses off"));
  EXPECT_EQ(answer(), "ability <name> on|off, with a name from abilities\n");
  ASSERT_TRUE(type("device limit 3"));
  EXPECT_EQ(answer(), "working at the same time: three devices\n");
  ASSERT_TRUE(type("device limit none"));
  EXPECT_EQ(answer(), "working at the same time: no limit\n");
  ASSERT_TRUE(type("device limit 9"));
  EXPECT_EQ(answer(), "device limit 1, 2, 3, 4, 5 or none\n");
  ASSERT_TRUE(type("location on"));
  EXPECT_EQ(answer(), "a location is required to connect\n");

  ASSERT_TRUE(type("journal off"));
  EXPECT_EQ(answer(), "the access journal is not kept\n");
  ASSERT_TRUE(type("journal on"));
  answer();
  ASSERT_TRUE(type("journal"));
  EXPECT_NE(answer().find("agent"), std::string::npos) << "the journal's own switch is a record of the agent";
  const auto exported = folder.path() / "journal.tsv";
  ASSERT_TRUE(type("journal export " + exported.string()));
  EXPECT_EQ(answer(), "the journal was written to " + exported.string() + "\n");
  std::ifstream in(exported);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "Time\tDevice\tOperation\tOutcome\tFrom\tSubject\tRepeats");

  ASSERT_TRUE(type("diagnostics detailed on"));
  EXPECT_EQ(answer(), "detailed diagnostics are on\n");
  // The switch itself is an incident the log records a moment later.
  EXPECT_TRUE(eventually([&] {
    type("diagnostics");
    return answer().find("Detailed diagnostics is on") != std::string::npos;
  }));
}

}  // namespace
}  // namespace qv::app
