// The workspaces file: older keys, damaged files set aside, and atomic saves.
#include <gtest/gtest.h>

#include "FileService/WorkspaceStorage.h"
#include "FileServiceFixture.h"
#include "core/Coder.h"

namespace qv::files::test {
namespace {

using domain::AccessMode;
using domain::AccessPolicy;

class WorkspaceStorageTest : public FileServiceTest {
 protected:
  std::filesystem::path file() const { return outsidePath() / "data" / "workspaces.json"; }
  std::vector<StoredWorkspace> loadText(std::string_view text) {
    writeFile(file(), text);
    return FileWorkspaceStorage(file()).load();
  }
  static constexpr const char* idJson = R"("id":{"rawValue":"6f9619ff-8b86-d011-b42d-00cf4fc964ff"})";
};

TEST_F(WorkspaceStorageTest, OlderKeysFillThePolicyAndTheExportSwitch) {
  const struct {
    std::string members;
    AccessPolicy policy;
    bool allowsExport;
  } cases[] = {
      {"", AccessPolicy::readWrite, true},
      {R"(,"access":false)", AccessPolicy::readOnly, true},
      {R"(,"access":true,"allowsCaching":false)", AccessPolicy::readWrite, false},
      {R"(,"allowsExport":true,"allowsCaching":false)", AccessPolicy::readWrite, true},
      {R"(,"access":true,"policy":{"base":"readOnly","rules":[{"components":["b","a"],"mode":"readWrite"}]})",
       AccessPolicy{AccessMode::readOnly, {{{"b", "a"}, AccessMode::readWrite}}}, true},
  };
  for (const auto& row : cases) {
    auto loaded = loadText(std::string("[{") + idJson + R"(,"displayName":"Site","bookmark":"AQI=")" + row.members + "}]");
    ASSERT_EQ(loaded.size(), 1u) << row.members;
    EXPECT_EQ(loaded[0].id.rawValue.text(), "6F9619FF-8B86-D011-B42D-00CF4FC964FF");
    EXPECT_EQ(loaded[0].bookmark, qv::Bytes(std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(loaded[0].policy, row.policy) << row.members;
    EXPECT_EQ(loaded[0].allowsExport, row.allowsExport) << row.members;
  }
}

TEST_F(WorkspaceStorageTest, SavingWritesEveryKeyAndLoadsBack) {
  FileWorkspaceStorage storage(file());
  EXPECT_TRUE(storage.load().empty()) << "no file yet";
  const StoredWorkspace workspace{domain::WorkspaceID{qv::Uuid::random()}, "Докум", qv::Bytes::fromText("ref"),
                                  AccessPolicy{AccessMode::readOnly, {{{"src"}, AccessMode::readWrite}}}, true};
  ASSERT_TRUE(storage.save({workspace}));
  const auto json = qv::parseJson(readFile(file()));
  ASSERT_TRUE(json);
  const auto& record = (*json)[0];
  EXPECT_EQ(record["access"], false);
  EXPECT_EQ(record["allowsExport"], true);
  EXPECT_EQ(record["allowsCaching"], true);
  EXPECT_EQ(record["id"]["rawValue"], workspace.id.rawValue.text());
  EXPECT_EQ(storage.load(), std::vector<StoredWorkspace>{workspace});
  EXPECT_EQ(namesIn(file().parent_path()), std::vector<std::string>{"workspaces.json"}) << "no temporary left";
}

TEST_F(WorkspaceStorageTest, UndecodableFilesAreSetAsideAndNeverOverwritten) {
  for (const char* text : {"", "[}", R"([{"displayName":"x","bookmark":""}])",
                           R"([{"id":{"rawValue":"6f9619ff-8b86-d011-b42d-00cf4fc964ff"},"displayName":"x","bookmark":"","policy":{"base":"readwrite","rules":[]}}])"}) {
    std::filesystem::remove_all(file().parent_path());
    EXPECT_TRUE(loadText(text).empty()) << text;
    EXPECT_FALSE(std::filesystem::exists(file())) << text;
    EXPECT_EQ(readFile(file().string() + ".damaged"), text);
  }
  // With ".damaged" taken, a second damaged file goes to ".damaged.2" rather than being lost.
  EXPECT_TRUE(loadText("second").empty());
  EXPECT_EQ(readFile(file().string() + ".damaged.2"), "second");
  ASSERT_TRUE(FileWorkspaceStorage(file()).save({}));
  EXPECT_EQ(readFile(file()), "[]");
  EXPECT_TRUE(loadText("[]").empty());
  EXPECT_EQ(readFile(file()), "[]") << "an empty array is not damaged";
}

// A file that is there but cannot be read (here: a folder under its name) is set aside, never replaced
// by the empty list the load gave; when it cannot be moved, saving is refused instead.
TEST_F(WorkspaceStorageTest, UnreadableFilesAreSetAsideAndNeverReplacedByAnEmptyList) {
  std::filesystem::create_directories(file());
  writeFile(file() / "kept.txt", "owner's list");
  FileWorkspaceStorage storage(file());
  EXPECT_TRUE(storage.load().empty());
  EXPECT_EQ(readFile(file().string() + ".unreadable/kept.txt"), "owner's list");
  ASSERT_TRUE(storage.save({}));
  EXPECT_EQ(readFile(file()), "[]");

  // The folder cannot take a new name (the set-aside names are all taken by files that stay).
  std::filesystem::remove(file());
  std::filesystem::create_directories(file());
  writeFile(file() / "kept.txt", "second list");
  for (int attempt = 2; attempt <= 100; ++attempt)
    writeFile(file().string() + ".unreadable." + std::to_string(attempt), "taken");
  FileWorkspaceStorage stuck(file());
  EXPECT_TRUE(stuck.load().empty());
  EXPECT_FALSE(stuck.save({}));
  EXPECT_EQ(readFile(file() / "kept.txt"), "second list");
}

}  // namespace
}  // namespace qv::files::test
