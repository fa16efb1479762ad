// The shared folders from a device's side: the workspace, file and search services in a real agent,
// reached by a simulated device over loopback QUIC on a real temporary tree.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "AgentCore/files/FileServiceFixture.h"
#include "AgentCore/workspaces/SearchAgentService.h"
#include "AgentCore/workspaces/WorkspaceService.h"
#include "FileService/ArchiveBuilder.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"

namespace qv::agent::testing {
namespace {

using namespace std::chrono_literals;
using qv::testing::SimulatorError;
using wire::MessageType;

class FilesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    writeText(root() / "README.md", "# Project\nthe needle is here\n");
    writeText(root() / "src/main.c", "int main() { return 0; }\n");
    files::test::writeArchive(root() / "bundle.zip", files::test::ArchiveKind::zip,
                              {files::test::folder("docs/"), files::test::file("docs/guide.txt", "guide text")});
    auto added = registry->add(root(), "Project", domain::AccessPolicy::readWrite);
    ASSERT_TRUE(added);
    workspace = added->id;

    const auto executor = agent.executor();
    auto workspaces = std::make_shared<WorkspaceService>(
        executor, registry, concurrency::BlockingIOExecutor::make(executor, "quorvantel.workspaces", 1),
        [] { return qv::SystemClock::shared().now(); });
    workspaces->startObserving();
    agent.registerService(workspaces);

    FileService::Parts parts;
    parts.executor = executor;
    parts.registry = registry;
    parts.guardian = std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>());
    parts.blocking = concurrency::BlockingIOExecutor::make(executor, "quorvantel.blocking-io", 4);
    parts.now = [] { return qv::SystemClock::shared().now(); };
    parts.operations.trash = files::Trash(temporary.path() / "Trash");
    parts.watcher = files::DirectoryWatcher::make(executor, 300ms);
    agent.registerService(FileService::make(std::move(parts)));

    agent.registerService(std::make_shared<SearchAgentService>(
        executor, registry, std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>()),
        concurrency::BlockingIOExecutor::make(executor, "quorvantel.blocking-io", 2),
        std::make_shared<files::SystemFileSystem>()));
    simulator = device.greeted(agent.pairedDevice());
  }

  fs::path root() const { return fs::canonical(temporary.path()) / "root"; }
  std::string id() const { return workspace.rawValue.text(); }

  template <class Response, class Request>
  qv::testing::SimResult<Response> ask(MessageType type, const Request& request) {
    return device.await(simulator->request<Response>(type, request));
  }

  qv::test::TemporaryFolder temporary;
  std::shared_ptr<WorkspaceRegistry> registry = std::make_shared<WorkspaceRegistry>(
      std::make_shared<files::InMemoryWorkspaceStorage>(), std::make_shared<FolderBookmarks>(),
      std::make_shared<files::SystemFileSystem>());
  domain::WorkspaceID workspace;
  qv::testing::AgentUnderTest agent;
  qv::testing::SimulatedDevices device;
  std::shared_ptr<qv::testing::DeviceSimulator> simulator;
};

TEST_F(FilesEndToEnd, BrowseReadSaveAndChangeTheTree) {
  auto listed = ask<contracts::ListWorkspacesResponse>(MessageType::listWorkspaces, contracts::EmptyRequest{});
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->workspaces.size(), 1u);
  EXPECT_EQ(listed->workspaces[0].displayName, "Project");
  EXPECT_EQ(listed->workspaces[0].rootPath, root().string());

  auto page = ask<contracts::DirectoryPageDTO>(MessageType::listDirectory,
                                               contracts::ListDirectoryRequest{workspace.rawValue, "", std::nullopt, 50});
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->totalCount, 3);
  EXPECT_EQ(page->entries[0].name, "src");

  auto read = ask<contracts::FileContentDTO>(MessageType::readFile, contracts::ReadFileRequest{workspace.rawValue, "README.md", 1000});
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->text, "# Project\nthe needle is here\n");

  // Someone saves the file on this computer first: the device's save meets the newer revision.
  std::this_thread::sleep_for(5ms);
  writeText(root() / "README.md", "# Project, edited here\n");
  contracts::WriteFileRequest save{workspace.rawValue, "README.md", "# Mine\n", contracts::TextEncodingDTO::utf8,
                                   read->revision, "W1"};
  auto conflict = ask<contracts::WriteFileResponse>(MessageType::writeFile, save);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code(), "REVISION_MISMATCH");
  ASSERT_TRUE(conflict.error().payload->details);
  auto current = conflict.error().payload->details->currentRevision;
  ASSERT_TRUE(current);
  save.expectedRevision = *current;
  auto saved = ask<contracts::WriteFileResponse>(MessageType::writeFile, save);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(readText(root() / "README.md"), "# Mine\n");

  auto created = ask<contracts::NodeOperationResponse>(
      MessageType::createItem, contracts::CreateNodeRequest{workspace.rawValue, "docs", contracts::FileKindDTO::directory, "C1"});
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_TRUE(fs::is_directory(root() / "docs"));
  auto moved = ask<contracts::NodeOperationResponse>(
      MessageType::renameItem, contracts::MoveNodeRequest{workspace.rawValue, "src/main.c", "docs/main.c", "M1"});
  ASSERT_TRUE(moved) << moved.error().text();
  ASSERT_TRUE(moved->node);
  EXPECT_EQ(moved->node->pathComponents, (std::vector<std::string>{"docs", "main.c"}));
  auto copy = ask<contracts::NodeOperationResponse>(MessageType::duplicateItem,
                                                    contracts::DuplicateNodeRequest{workspace.rawValue, "docs/main.c", "U1"});
  ASSERT_TRUE(copy) << copy.error().text();
  ASSERT_TRUE(copy->node);
  EXPECT_EQ(copy->node->name, "main 2.c");
  auto trashed = ask<contracts::EmptyRequest>(
      MessageType::deleteItem, contracts::DeleteNodeRequest{workspace.rawValue, "docs/main 2.c", false, false, "D1"});
  ASSERT_TRUE(trashed) << trashed.error().text();
  EXPECT_FALSE(fs::exists(root() / "docs/main 2.c"));
  EXPECT_TRUE(fs::exists(temporary.path() / "Trash/files/main 2.c"));

  auto outside = ask<contracts::FileContentDTO>(MessageType::readFile,
                                                contracts::ReadFileRequest{workspace.rawValue, "../../etc/passwd", 100000});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code(), "OUTSIDE_WORKSPACE");
}

TEST_F(FilesEndToEnd, AWatchedFolderReportsAChange) {
  auto stream = device.await(simulator->stream(MessageType::watchDirectory, contracts::WatchDirectoryRequest{workspace.rawValue, "src"}));
  ASSERT_TRUE(stream) << stream.error().text();
  std::this_thread::sleep_for(200ms);
  writeText(root() / "src/util.c", "void util(void) {}\n");
  auto frame = device.await((*stream)->next());
  ASSERT_TRUE(frame) << frame.error().text();
  ASSERT_TRUE(*frame);
  EXPECT_EQ((**frame).header.messageType, MessageType::directoryChanged.rawValue);
  auto event = wire::WireCodec().decode<contracts::DirectoryEventDTO>((**frame).payload.span());
  ASSERT_TRUE(event);
  EXPECT_EQ(event->pathComponents, std::vector<std::string>{"src"});
  device.await((*stream)->cancel());
}

TEST_F(FilesEndToEnd, SearchNamesAndContents) {
  contracts::SearchRequest request;
  request.workspace = workspace.rawValue;
  request.query = "main";
  request.scope = contracts::SearchScopeDTO::both;
  request.respectsIgnoreFiles = true;
  request.limit = 100;
  auto stream = device.await(simulator->stream(MessageType::search, request));
  ASSERT_TRUE(stream) << stream.error().text();
  std::vector<std::vector<std::string>> matched;
  std::optional<contracts::SearchProgressDTO> last;
  for (;;) {
    auto item = device.await((*stream)->nextItem<contracts::SearchProgressDTO>());
    ASSERT_TRUE(item) << item.error().text();
    if (!*item) break;
    if ((**item).kind == contracts::SearchProgressDTO::Kind::match) matched.push_back((**item).match->pathComponents);
    last = **item;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, contracts::SearchProgressDTO::Kind::finished);
  // The name "main.c" and the line "int main()" inside it.
  EXPECT_EQ(matched.size(), 2u);
  for (const auto& path : matched) EXPECT_EQ(path, (std::vector<std::string>{"src", "main.c"}));
}

TEST_F(FilesEndToEnd, ListAndExtractAnArchive) {
  contracts::ListArchiveRequest listing{workspace.rawValue, "bundle.zip", {"docs"}, std::nullopt, 50};
  auto page = ask<contracts::ArchivePageDTO>(MessageType::listArchive, listing);
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].name, "guide.txt");

  auto stream = device.await(simulator->stream(MessageType::extractArchive,
                                               contracts::ExtractArchiveRequest{workspace.rawValue, "bundle.zip", "X1"}));
  ASSERT_TRUE(stream) << stream.error().text();
  std::optional<contracts::ArchiveExtractionDTO> last;
  for (;;) {
    auto item = device.await((*stream)->nextItem<contracts::ArchiveExtractionDTO>());
    ASSERT_TRUE(item) << item.error().text();
    if (!*item) break;
    last = **item;
  }
  ASSERT_TRUE(last && last->folder);
  const auto folder = root() / last->folder->name;
  EXPECT_EQ(readText(folder / "docs/guide.txt"), "guide text");
}

// A read-only rule below a writable place holds when the place itself is deleted, trashed, moved away,
// moved or duplicated onto, or extracted onto: the rule's tree would go, or land where no rule covers it.
TEST_F(FilesEndToEnd, ReadOnlyRulesBelowAPlaceHoldAgainstChangesOfTheWholeTree) {
  const auto base = root() / "guarded";
  writeText(base / "docs/contracts/signed.txt", "signed");
  writeText(base / "docs/notes.txt", "notes");
  writeText(base / "a/b/c/deep.txt", "deep");
  writeText(base / "spare/raw/img.txt", "img");
  writeText(base / "report.txt", "report");
  files::test::writeArchive(base / "Photos.zip", files::test::ArchiveKind::zip,
                            {files::test::folder("raw/"), files::test::file("raw/img.txt", "pixels")});
  std::vector<domain::AccessRule> rules;
  for (const auto* path : {"docs/contracts", "a/b/c", "incoming/raw", "report 2.txt", "Photos/raw"})
    rules.push_back(*domain::AccessRule::fromPath(path, domain::AccessMode::readOnly));
  auto guarded =
      registry->add(base, "Guarded", domain::AccessPolicy::build(domain::AccessMode::readWrite, rules));
  ASSERT_TRUE(guarded);
  const auto id = guarded->id.rawValue;
  const auto before = snapshot(base);

  const auto remove = [&](const std::string& path, bool permanently) {
    return ask<contracts::EmptyRequest>(
        MessageType::deleteItem, contracts::DeleteNodeRequest{id, path, permanently, true, "D-" + path});
  };
  const auto rename = [&](const std::string& from, const std::string& to) {
    return ask<contracts::NodeOperationResponse>(MessageType::renameItem,
                                                 contracts::MoveNodeRequest{id, from, to, "M-" + from + to});
  };
  struct Row {
    std::string what;
    std::function<std::optional<SimulatorError>()> run;
  };
  const auto failed = [](const auto& answer) -> std::optional<SimulatorError> {
    if (answer) return std::nullopt;
    return answer.error();
  };
  const std::vector<Row> rows{
      {"delete docs (two levels up)", [&] { return failed(remove("docs", true)); }},
      {"trash docs", [&] { return failed(remove("docs", false)); }},
      {"delete a (three levels up)", [&] { return failed(remove("a", true)); }},
      {"trash a/b", [&] { return failed(remove("a/b", false)); }},
      {"move docs away", [&] { return failed(rename("docs", "old")); }},
      {"move a/b away", [&] { return failed(rename("a/b", "x")); }},
      {"move through another spelling", [&] { return failed(rename("docs/../a", "z")); }},
      {"move onto incoming", [&] { return failed(rename("spare", "incoming")); }},
      {"duplicate onto report 2.txt",
       [&] {
         return failed(ask<contracts::NodeOperationResponse>(
             MessageType::duplicateItem, contracts::DuplicateNodeRequest{id, "report.txt", "U-r"}));
       }},
      {"extract onto Photos",
       [&]() -> std::optional<SimulatorError> {
         auto stream = device.await(simulator->stream(
             MessageType::extractArchive, contracts::ExtractArchiveRequest{id, "Photos.zip", "X-p"}));
         if (!stream) return stream.error();
         for (;;) {
           auto item = device.await((*stream)->nextItem<contracts::ArchiveExtractionDTO>());
           if (!item) return item.error();
           if (!*item) return std::nullopt;
         }
       }},
  };
  for (const auto& row : rows) {
    auto error = row.run();
    ASSERT_TRUE(error) << row.what << " was allowed";
    EXPECT_EQ(error->code(), "READ_ONLY_WORKSPACE") << row.what;
    EXPECT_EQ(snapshot(base), before) << row.what;
  }
  EXPECT_TRUE(!fs::exists(temporary.path() / "Trash/files") ||
              fs::is_empty(temporary.path() / "Trash/files"));

  // What holds no read-only part below it still changes.
  EXPECT_TRUE(remove("docs/notes.txt", false)) << "a sibling of the rule";
  auto inside = rename("a/b/c/deep.txt", "a/b/c/deeper.txt");
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().code(), "READ_ONLY_WORKSPACE");
  EXPECT_TRUE(rename("spare/raw", "spare/cooked")) << "nothing read-only below";
}

}  // namespace
}  // namespace qv::agent::testing
