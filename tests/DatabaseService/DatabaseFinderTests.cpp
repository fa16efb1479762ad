// The walk for SQLite files of a workspace.
#include "DatabaseService/DatabaseFinder.h"

#include <sys/stat.h>

#include "DatabaseService/SQLiteFixture.h"

namespace qv::databases::test {
namespace {

namespace fs = std::filesystem;

class DatabaseFinderTest : public SQLiteTest {
 protected:
  fs::path root() const { return path("work"); }
  void database(const std::string& relative, std::int64_t modifiedSeconds = 1'700'000'000) {
    const auto file = root() / relative;
    fs::create_directories(file.parent_path());
    execute(file, "CREATE TABLE t(a)");
    struct timespec times[2] = {{modifiedSeconds, 0}, {modifiedSeconds, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
  std::vector<std::string> found(const domain::DatabaseCandidates& candidates) const {
    std::vector<std::string> paths;
    for (const auto& candidate : candidates.databases) paths.push_back(candidate.path.relativePath());
    return paths;
  }

  domain::WorkspaceID workspace_ = domain::WorkspaceID(qv::Uuid::random());
  CancellationFlag flag_;
};

TEST_F(DatabaseFinderTest, FindsSQLiteFilesByExtensionAndHeaderNewestFirst) {
  database("a/b/c.sqlite", 1'700'000'100);
  database("UPPER.DB", 1'700'000'300);
  database("vendor/kept.db3", 1'700'000'200);
  database(".hidden/also.store", 1'700'000'150);
  database("node_modules/x/skipped.db");
  database(".git/skipped.sqlite");
  database("Pods/skipped.sqlite");
  database("wrong.txt");
  fs::create_directories(root() / "folder.sqlite");
  writeBytes(root() / "short.db", "SQLite format");
  writeBytes(root() / "other.db", std::string(64, 'x'));
  fs::create_symlink(root() / "UPPER.DB", root() / "link.db");

  auto result = DatabaseFinder{}.find(root(), workspace_, flag_);
  EXPECT_EQ(found(result),
            (std::vector<std::string>{"UPPER.DB", "vendor/kept.db3", ".hidden/also.store", "a/b/c.sqlite"}));
  EXPECT_FALSE(result.truncated);
  const auto& deep = result.databases.back();
  EXPECT_EQ(deep.path.workspace, workspace_);
  EXPECT_EQ(deep.path.components, (std::vector<std::string>{"a", "b", "c.sqlite"}));
  EXPECT_GT(deep.size, 0);
  EXPECT_EQ(deep.modifiedAt, qv::timestampFromMicroseconds(1'700'000'100'000'000));
}

TEST_F(DatabaseFinderTest, LimitsCutTheWalkAndTheList) {
  for (int index = 0; index < 3; ++index)
    database("db" + std::to_string(index) + ".db", 1'700'000'000 + index);
  // Three entries are walked whole; with room for two the walk stops before the third.
  EXPECT_FALSE((DatabaseFinder{3, 200}.find(root(), workspace_, flag_).truncated));
  EXPECT_TRUE((DatabaseFinder{2, 200}.find(root(), workspace_, flag_).truncated));
  auto limited = DatabaseFinder{50'000, 2}.find(root(), workspace_, flag_);
  EXPECT_EQ(found(limited), (std::vector<std::string>{"db2.db", "db1.db"}));
  EXPECT_TRUE(limited.truncated);
  EXPECT_EQ(DatabaseFinder{}.find(root(), workspace_, flag_).databases.size(), 3u);
  EXPECT_EQ(DatabaseFinder{}.find(path("missing"), workspace_, flag_), domain::DatabaseCandidates{});
  flag_.cancel();
  EXPECT_EQ(DatabaseFinder{}.find(root(), workspace_, flag_), domain::DatabaseCandidates{});
}

}  // namespace
}  // namespace qv::databases::test
