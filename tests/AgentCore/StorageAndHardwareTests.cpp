// The data-folder layout and its private fallback, the hardware model, and the diagnostics export.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <fstream>

#include "AgentCore/AgentDiagnosticsExport.h"
#include "AgentCore/AgentStorageLayout.h"
#include "AgentCore/MacHardware.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using concurrency::testing::runToEnd;

platform::EnvironmentReading environmentOf(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(AgentStorageLayout, NamesEveryPathBelowTheRoom) {
  auto layout = AgentStorageLayout::applicationSupport(environmentOf({{"XDG_DATA_HOME", "/data"}}));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->root, std::filesystem::path("/data/Quorvantel Agent"));
  EXPECT_EQ(*layout, *AgentStorageLayout::applicationSupport(environmentOf({{"XDG_DATA_HOME", "/data"}})));
  EXPECT_EQ(std::hash<AgentStorageLayout>{}(*layout), std::hash<AgentStorageLayout>{}(AgentStorageLayout{layout->root}));
  EXPECT_EQ(layout->accessJournal().string(), "/data/Quorvantel Agent/access/");
  EXPECT_EQ(layout->activityJournal().string(), "/data/Quorvantel Agent/activity-journal.json");

  const std::vector<std::pair<std::filesystem::path, const char*>> names = {
      {layout->workspaces(), "workspaces.json"},           {layout->aiArchive(), "ai-archive/"},
      {layout->attachments(), "attachments/"},             {layout->databaseExports(), "database-exports/"},
      {layout->terminalSpill(), "terminal-spill/"},        {layout->sessionHolder(), "session-holder/"},
      {layout->terminalLinks(), "terminal-links/"},        {layout->aiProfiles(), "ai-profiles/"},
      {layout->aiCustomTools(), "ai-tools.json"},          {layout->rendezvous(), "rendezvous.json"},
      {layout->nodeDirectory(), "node-directory.json"},    {layout->serviceManifest(), "service-manifest.json"},
      {layout->uploadStaging(), "upload-staging.json"},    {layout->securityLog(), "security-log.jsonl"},
      {layout->managedProcesses(), "managed-processes.json"},
      {layout->databaseConnections(), "database-connections.json"},
      {layout->pushRecipients(), "push-recipients.json"},  {layout->notificationRules(), "notification-rules.json"},
      {layout->eventHistory(), "event-history.json"},      {layout->activityJournal(), "activity-journal.json"},
      {layout->accessJournal(), "access/"},                {layout->buildWatch(), "build-watch.json"},
      {layout->buildWatchlist(), "build-watchlist.json"},  {layout->buildRunWatchlist(), "build-run-watchlist.json"},
      {layout->updates(), "updates/"},                     {layout->diagnostics(), "diagnostics/"},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(path, layout->root / name) << name;
}

TEST(ResolvedStorage, UsesTheDataFolderWhenThereIsAHome) {
  auto resolved = ResolvedStorage::resolve(environmentOf({{"HOME", "/home/owner"}}));
  EXPECT_EQ(resolved.layout.root, std::filesystem::path("/home/owner/.local/share/Quorvantel Agent"));
  EXPECT_FALSE(resolved.storageFailure);
}

TEST(ResolvedStorage, FallsBackToAPrivateFolderInTheRuntimeDirectory) {
  test::TemporaryFolder runtime;
  auto resolved = ResolvedStorage::resolve(environmentOf({{"XDG_RUNTIME_DIR", runtime.path().string()}}));
  EXPECT_EQ(resolved.storageFailure, std::string(ResolvedStorage::unavailableNote));
  EXPECT_EQ(resolved.layout.root, runtime.path() / "Quorvantel Agent");
  struct stat status {};
  ASSERT_EQ(::stat(resolved.layout.root.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(resolved.layout.securityLog().parent_path(), resolved.layout.root);
}

TEST(ResolvedStorage, WithoutARuntimeDirectoryMakesAFreshPrivateFolder) {
  auto first = ResolvedStorage::resolve(environmentOf({}));
  auto second = ResolvedStorage::resolve(environmentOf({}));
  EXPECT_TRUE(first.storageFailure);
  EXPECT_NE(first.layout.root, second.layout.root);
  struct stat status {};
  ASSERT_EQ(::stat(first.layout.root.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  std::filesystem::remove_all(first.layout.root);
  std::filesystem::remove_all(second.layout.root);
}

TEST(MacHardware, ModelBytesStopAtTheFirstZero) {
  auto bytes = [](std::string text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  EXPECT_EQ(MacHardware::modelFromBytes(bytes(std::string("Mac14,2\0\0\0", 10))), "Mac14,2");
  EXPECT_EQ(MacHardware::modelFromBytes(bytes(std::string("\0\0", 2))), std::nullopt);
  EXPECT_EQ(MacHardware::modelFromBytes(bytes("")), std::nullopt);
  EXPECT_EQ(MacHardware::modelFromBytes(bytes("Board \xff")), "Board \xef\xbf\xbd");
}

TEST(MacHardware, ReadsTheFirmwareNameThenTheDeviceTree) {
  test::TemporaryFolder root;
  EXPECT_EQ(MacHardware::read(root.path()), std::nullopt);
  std::filesystem::create_directories(root.path() / "proc/device-tree");
  std::ofstream(root.path() / "proc/device-tree/model") << std::string("Raspberry Pi 4 Model B\0", 23);
  EXPECT_EQ(MacHardware::read(root.path()), "Raspberry Pi 4 Model B");
  std::filesystem::create_directories(root.path() / "sys/class/dmi/id");
  std::ofstream(root.path() / "sys/class/dmi/id/product_name") << "ThinkPad X1 Carbon\n";
  EXPECT_EQ(MacHardware::read(root.path()), "ThinkPad X1 Carbon");
}

// A log of fixed lines with the excerpt rule: newest first within the budget, each line plus one byte.
class FixedExcerpts final : public DiagnosticExcerpting {
 public:
  std::vector<std::pair<Timestamp, std::string>> lines;
  bool unreadable = false;
  std::vector<std::int64_t> budgets;

  concurrency::Async<diagnostics::DiagnosticExcerpt> excerpt(std::optional<Timestamp> since,
                                                             std::int64_t maxBytes) override {
    budgets.push_back(maxBytes);
    diagnostics::DiagnosticExcerpt result;
    if (unreadable) co_return result;
    std::vector<std::string> kept;
    std::int64_t used = 0;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (since && it->first < *since) break;
      const auto cost = static_cast<std::int64_t>(it->second.size()) + 1;
      if (used + cost > maxBytes) {
        result.truncated = true;
        break;
      }
      used += cost;
      kept.insert(kept.begin(), it->second);
    }
    for (std::size_t index = 0; index < kept.size(); ++index)
      result.lines += (index ? "\n" : "") + kept[index];
    co_return result;
  }
};

struct ExportFixture : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<FixedExcerpts> log = std::make_shared<FixedExcerpts>();
  diagnostics::DiagnosticEnvironment environment{"Quorvantel Agent 0.1.0 (1)", "Debian 12", "Box", Timestamp(), 42,
                                                 std::nullopt, std::nullopt};
  Timestamp now = timestampFromMicroseconds(1'700'000'000'000'000);
  std::string header() const { return environment.summary() + "\n\n"; }
};

TEST_F(ExportFixture, TheWholeLogWithinTheBudgetAfterTheHeader) {
  log->lines = {{now - std::chrono::hours(2), "old line"}, {now - std::chrono::minutes(1), "new line"}};
  AgentDiagnosticsExport exporter(log, environment, static_cast<std::int64_t>(header().size()) + 9);
  auto result = runToEnd(context, exporter.text(std::nullopt, now));
  EXPECT_EQ(result.text, header() + "new line");
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(log->budgets.back(), 9);
}

TEST_F(ExportFixture, PeriodsAndBoundaries) {
  log->lines = {{now - std::chrono::hours(2), "old line"}, {now - std::chrono::minutes(1), "new line"}};
  AgentDiagnosticsExport exporter(log, environment);
  EXPECT_EQ(runToEnd(context, exporter.text(3600, now)).text, header() + "new line");
  auto none = runToEnd(context, exporter.text(0, now));
  EXPECT_EQ(none, (DiagnosticsText{header(), false}));
  EXPECT_EQ(runToEnd(context, exporter.text(-5, now)), none);

  AgentDiagnosticsExport tiny(log, environment, 10);
  auto cut = runToEnd(context, tiny.text(std::nullopt, now));
  EXPECT_EQ(cut.text, header());
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(log->budgets.back(), 0);

  log->unreadable = true;
  EXPECT_EQ(runToEnd(context, exporter.text(std::nullopt, now)), (DiagnosticsText{header(), false}));
}

}  // namespace
}  // namespace qv::agent
