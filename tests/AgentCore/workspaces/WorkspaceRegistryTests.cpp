// The registry over real folders and a counting storage, and the folder bookmarks it keeps.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <atomic>
#include <filesystem>
#include <thread>

#include "AgentCore/workspaces/RegistryArchiveWorkspaces.h"
#include "AgentCore/workspaces/WorkspaceFolderLocator.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
namespace Case = domain::WorkspaceErrorCase;
namespace Availability = WorkspaceAvailabilityCase;
using domain::AccessMode;
using domain::AccessPolicy;
using domain::AccessRule;

class CountingStorage final : public files::WorkspaceStorage {
 public:
  std::vector<files::StoredWorkspace> load() override {
    ++loads;
    return memory.load();
  }
  platform::posix::Result<void> save(const std::vector<files::StoredWorkspace>& list) override {
    ++saves;
    if (failSaves) return std::unexpected(platform::posix::SystemError{ENOSPC, "write"});
    return memory.save(list);
  }
  files::InMemoryWorkspaceStorage memory;
  std::atomic<int> loads = 0;
  std::atomic<int> saves = 0;
  bool failSaves = false;
};

// Every change a stream holds right now (call once per stream: the last read stays waiting).
std::vector<WorkspaceChange> drain(WorkspaceRegistry::Changes& stream) {
  static asio::io_context context;
  std::vector<WorkspaceChange> changes;
  while (true) {
    auto started = concurrency::testing::start(context, stream.next());
    concurrency::testing::drain(context);
    if (!started->done()) break;
    auto next = started->take();
    if (!next) break;
    changes.push_back(*next);
  }
  return changes;
}

class WorkspaceRegistryTest : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) const {
    auto path = fs::canonical(temporary_.path()) / name;
    fs::create_directories(path);
    return path;
  }
  std::shared_ptr<CountingStorage> storage_ = std::make_shared<CountingStorage>();
  std::shared_ptr<WorkspaceRegistry> registry_ = std::make_shared<WorkspaceRegistry>(
      storage_, std::make_shared<FolderBookmarks>(), std::make_shared<files::SystemFileSystem>());
  qv::test::TemporaryFolder temporary_;
};

TEST_F(WorkspaceRegistryTest, LoadsOnceEvenWhenAskedTogether) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { (void)registry_->workspaces(); });
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(registry_->workspaces().empty());
  EXPECT_EQ(storage_->loads, 1);
}

// Rule edits read and store the policy in one step: edits made at once from two places all stay.
TEST_F(WorkspaceRegistryTest, PolicyEditsMadeTogetherNeverLoseOne) {
  auto added = registry_->add(folder("p"), "p", AccessPolicy::readWrite);
  ASSERT_TRUE(added);
  constexpr int perThread = 50;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 2; ++thread) {
    threads.emplace_back([&, thread] {
      for (int n = 0; n < perThread; ++n) {
        const auto rule = *domain::AccessRule::fromPath(
            "t" + std::to_string(thread) + "/r" + std::to_string(n), domain::AccessMode::readOnly);
        ASSERT_TRUE(registry_->editPolicy(added->id, [&rule](const AccessPolicy& current) {
          auto rules = current.rules;
          rules.push_back(rule);
          return AccessPolicy::build(current.base, rules);
        }));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(registry_->root(added->id)->policy.rules.size(), 2u * perThread);
}

TEST_F(WorkspaceRegistryTest, AddRemoveAndTheirChanges) {
  auto stream = registry_->changes();
  auto added = registry_->add(folder("p"), "p", AccessPolicy::readOnly);
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->allowsExport);
  EXPECT_EQ(added->policy, AccessPolicy::readOnly);
  EXPECT_EQ(registry_->availability(added->id), RegistryResult<WorkspaceAvailability>(Availability::available{folder("p")}));
  auto twice = registry_->add(folder("p"), "p", AccessPolicy::readOnly);
  ASSERT_TRUE(twice);
  EXPECT_NE(twice->id, added->id);

  auto missing = registry_->add(temporary_.path() / "nothing", "x", AccessPolicy::readWrite);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<domain::WorkspaceError>(missing.error()));
  EXPECT_EQ(registry_->workspaces().size(), 2u);

  auto unknown = domain::WorkspaceID{qv::Uuid::random()};
  EXPECT_TRUE(registry_->remove(unknown));
  EXPECT_TRUE(registry_->remove(twice->id));
  EXPECT_EQ(drain(stream), (std::vector<WorkspaceChange>{WorkspaceChangeCase::added{added->id},
                                                         WorkspaceChangeCase::added{twice->id},
                                                         WorkspaceChangeCase::removed{twice->id}}));
  EXPECT_EQ(storage_->memory.load().size(), 1u);
}

TEST_F(WorkspaceRegistryTest, PolicyExportAndNameChanges) {
  auto added = registry_->add(folder("p"), "p", AccessPolicy::readWrite);
  ASSERT_TRUE(added);
  auto id = added->id;
  auto stream = registry_->changes();
  auto saves = storage_->saves.load();
  auto docsReadOnly = AccessPolicy::build(AccessMode::readWrite, {*AccessRule::fromPath("docs", AccessMode::readOnly)});
  EXPECT_TRUE(registry_->setPolicy(AccessPolicy::readWrite, id));
  EXPECT_EQ(storage_->saves, saves) << "an equal policy is not saved";
  EXPECT_TRUE(registry_->setPolicy(docsReadOnly, id));
  EXPECT_TRUE(registry_->setBaseMode(AccessMode::readWrite, id));
  // A stored rule for the root takes the place of the asked base mode.
  EXPECT_TRUE(registry_->setPolicy(AccessPolicy{AccessMode::readWrite, {AccessRule{{}, AccessMode::readOnly}}}, id));
  EXPECT_TRUE(registry_->setBaseMode(AccessMode::readWrite, id));
  EXPECT_EQ(registry_->root(id)->policy, AccessPolicy::readOnly);
  EXPECT_TRUE(registry_->setAllowsExport(true, id));
  EXPECT_TRUE(registry_->setAllowsExport(false, id));
  EXPECT_TRUE(registry_->rename(id, "q"));
  EXPECT_EQ(registry_->workspaces().front().displayName, "q");
  using Changed = WorkspaceChangeCase::accessChanged;
  EXPECT_EQ(drain(stream), (std::vector<WorkspaceChange>{Changed{id}, Changed{id}, Changed{id}, Changed{id}}));

  auto unknown = domain::WorkspaceID{qv::Uuid::random()};
  for (auto result : {registry_->setPolicy(docsReadOnly, unknown), registry_->setBaseMode(AccessMode::readOnly, unknown),
                      registry_->setAllowsExport(false, unknown), registry_->rename(unknown, "x")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RegistryFailure{domain::WorkspaceError{Case::unknownWorkspace{unknown}}});
  }

  // A failed save keeps the change in memory and announces nothing.
  storage_->failSaves = true;
  auto later = registry_->changes();
  auto failed = registry_->setAllowsExport(true, id);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(registry_->workspaces().front().allowsExport);
  EXPECT_TRUE(drain(later).empty());
}

TEST_F(WorkspaceRegistryTest, ListsInCodePointOrder) {
  for (auto name : {"b", "B", "a", "\xC3\xA9", "e\xCC\x81z"}) ASSERT_TRUE(registry_->add(folder("f"), name, AccessPolicy::readWrite));
  std::vector<std::string> names;
  for (const auto& workspace : registry_->workspaces()) names.push_back(workspace.displayName);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9", "e\xCC\x81z"}));
}

// A folder replaced at its path reads as stale, a moved one as missing; both are listed, neither has
// a root, and a refresh announces each change once.
TEST_F(WorkspaceRegistryTest, BookmarksOfReplacedAndMovedFolders) {
  auto replaced = registry_->add(folder("replaced"), "r", AccessPolicy::readWrite);
  auto moved = registry_->add(folder("moved"), "m", AccessPolicy::readWrite);
  auto kept = registry_->add(folder("kept"), "k", AccessPolicy::readWrite);
  ASSERT_TRUE(replaced && moved && kept);
  auto stream = registry_->changes();
  // The replacement exists before the original goes, so it can never reuse the original's inode number
  // (another test freeing inodes meanwhile could hand it back otherwise).
  auto replacement = folder("replacement");
  fs::remove(folder("replaced"));
  fs::rename(replacement, temporary_.path() / "replaced");
  fs::rename(folder("moved"), temporary_.path() / "moved-away");
  registry_->refreshAvailability();
  registry_->refreshAvailability();
  EXPECT_EQ(registry_->availability(replaced->id),
            RegistryResult<WorkspaceAvailability>(Availability::unavailable{UnavailabilityReason::bookmarkStale}));
  EXPECT_EQ(registry_->availability(moved->id),
            RegistryResult<WorkspaceAvailability>(Availability::unavailable{UnavailabilityReason::directoryMissing}));
  EXPECT_EQ(registry_->root(replaced->id).error(), RegistryFailure{domain::WorkspaceError{Case::rootUnavailable{replaced->id}}});
  EXPECT_TRUE(registry_->root(kept->id));
  EXPECT_EQ(registry_->workspaces().size(), 3u);
  auto changes = drain(stream);
  EXPECT_EQ(changes.size(), 2u);

  // A fresh registry over the same list sees the same, and a damaged bookmark is lost permission.
  auto list = storage_->memory.load();
  list.push_back(files::StoredWorkspace{domain::WorkspaceID{qv::Uuid::random()}, "bad", qv::Bytes::fromText("junk"),
                                        AccessPolicy::readWrite, true});
  auto again = WorkspaceRegistry(std::make_shared<files::InMemoryWorkspaceStorage>(list),
                                 std::make_shared<FolderBookmarks>(), std::make_shared<files::SystemFileSystem>());
  EXPECT_EQ(again.availability(moved->id),
            RegistryResult<WorkspaceAvailability>(Availability::unavailable{UnavailabilityReason::directoryMissing}));
  EXPECT_EQ(again.availability(list.back().id),
            RegistryResult<WorkspaceAvailability>(Availability::unavailable{UnavailabilityReason::permissionLost}));
}

TEST(PathBookmarksTest, RoundTripsNonAsciiPathsAndRefusesEmptyOrInvalid) {
  PathBookmarks bookmarks;
  auto made = bookmarks.makeBookmark("/home/o/./Caf\xC3\xA9/../D\xC3\xB6k");
  ASSERT_TRUE(made);
  EXPECT_EQ(bookmarks.resolve(*made)->url, fs::path("/home/o/D\xC3\xB6k"));
  EXPECT_FALSE(bookmarks.resolve(qv::Bytes{}));
  EXPECT_FALSE(bookmarks.resolve(qv::Bytes{0xff, 0xfe}));
}

TEST_F(WorkspaceRegistryTest, LocatesTheDeepestHoldingWorkspace) {
  auto outer = registry_->add(folder("p"), "outer", AccessPolicy::readWrite);
  auto inner = registry_->add(folder("p/inner"), "inner", AccessPolicy::readWrite);
  auto twin = registry_->add(folder("p/inner"), "z-twin", AccessPolicy::readWrite);
  auto gone = registry_->add(folder("p/inner/src/gone"), "gone", AccessPolicy::readWrite);
  ASSERT_TRUE(outer && inner && twin && gone);
  fs::remove(folder("p/inner/src/gone"));
  registry_->refreshAvailability();
  fs::create_directory_symlink(folder("p/inner"), temporary_.path() / "link");
  WorkspaceFolderLocator locator(registry_);
  auto p = folder("p").string();
  struct Row {
    std::string path;
    std::optional<WorkspaceFolder> expected;
  };
  for (const auto& row : std::vector<Row>{{p + "/inner/src", WorkspaceFolder{inner->id, "src"}},
                                          {p + "/inner/src/gone", WorkspaceFolder{inner->id, "src/gone"}},
                                          {p + "/other", WorkspaceFolder{outer->id, "other"}},
                                          {p, WorkspaceFolder{outer->id, ""}},
                                          {p + "/", WorkspaceFolder{outer->id, ""}},
                                          {p + "2/x", std::nullopt},
                                          {(temporary_.path() / "link" / "src").string(), WorkspaceFolder{inner->id, "src"}}}) {
    EXPECT_EQ(locator.folder(row.path), row.expected) << row.path;
  }
  auto id = domain::WorkspaceID{qv::Uuid::random()};
  EXPECT_EQ(WorkspaceFolderLocator::bestMatch("/p/x", {{id, "/p/"}}), (WorkspaceFolder{id, "x"}));
  EXPECT_EQ(WorkspaceFolderLocator::bestMatch("/p/x", {{id, "/"}}), (WorkspaceFolder{id, "p/x"}));
  EXPECT_EQ(WorkspaceFolderLocator::bestMatch("/P/x", {{id, "/p"}}), std::nullopt);
}

TEST_F(WorkspaceRegistryTest, ServesTheArchiveOperationsThroughTheGuard) {
  auto added = registry_->add(folder("p"), "p",
                              AccessPolicy::build(AccessMode::readWrite, {*AccessRule::fromPath("ro", AccessMode::readOnly)}));
  ASSERT_TRUE(added);
  fs::create_directory_symlink("/etc", folder("p") / "etc");
  RegistryArchiveWorkspaces workspaces(registry_, PathGuard(std::make_shared<files::SystemFileSystem>()));
  auto root = workspaces.openRoot(added->id);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->folder->path(), folder("p"));
  EXPECT_FALSE(workspaces.openRoot(domain::WorkspaceID{qv::Uuid::random()}));
  EXPECT_TRUE(workspaces.resolve("a.zip", *root, files::PathUse::writing));
  EXPECT_EQ(workspaces.resolve("ro/a.zip", *root, files::PathUse::writing).error(),
            domain::WorkspaceError{Case::readOnly{added->id}});
  EXPECT_EQ(workspaces.resolve("etc/a.zip", *root, files::PathUse::reading).error(),
            domain::WorkspaceError{Case::outsideWorkspace{}});
  EXPECT_FALSE(workspaces.allowsWriting({added->id, {"ro", "x"}}, *root));
}

}  // namespace
}  // namespace qv::agent
