// Archive pages from the listing cache, and extractions beside the archive with tokens, names and checks.
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "ArchiveBuilder.h"
#include "FileService/ArchiveOperations.h"
#include "FileServiceFixture.h"
#include "support/Harness.h"

namespace qv::files::test {
namespace {

using namespace std::chrono_literals;
namespace Error = domain::FileServiceErrorCase;
using contracts::ArchiveExtractionDTO;
using domain::FileServiceError;

TEST(ArchivePaging, CursorsAndLimits) {
  const struct {
    std::optional<std::string> cursor;
    std::int64_t offset;
  } cursors[] = {{std::nullopt, 0}, {"", 0}, {"abc", 0}, {"0", 0}, {"-5", 0}, {"+3", 3}, {"++3", 0}, {"3x", 0}, {"2500", 2500}};
  for (const auto& row : cursors) EXPECT_EQ(archiveCursorOffset(row.cursor), row.offset) << row.cursor.value_or("none");
  const std::pair<std::int64_t, std::int64_t> limits[] = {{0, 1}, {-1, 1}, {1, 1}, {2, 2}, {1000, 1000}, {5000, 1000}};
  for (const auto& [limit, size] : limits) EXPECT_EQ(archivePageSize(limit), size) << limit;
}

class FakeWorkspaces final : public ArchiveWorkspaces {
 public:
  explicit FakeWorkspaces(ArchiveWorkspaceRoot root) : root_(std::move(root)) {}
  concurrency::Async<std::optional<ArchiveWorkspaceRoot>> root(domain::WorkspaceID workspace) override {
    if (workspace != root_.workspace) co_return std::nullopt;
    co_return root_;
  }
  std::expected<domain::WorkspacePath, domain::WorkspaceError> resolve(std::string_view path,
                                                                       const ArchiveWorkspaceRoot& root,
                                                                       PathUse use) const override {
    auto components = domain::PathNormalizer::normalize(path);
    if (!components) return std::unexpected(domain::WorkspaceErrorCase::malformedPath{components.error()});
    if (use != PathUse::reading && !root.policy.allowsWriting(*components))
      return std::unexpected(domain::WorkspaceErrorCase::readOnly{root.workspace});
    return domain::WorkspacePath{root.workspace, *components};
  }
  bool allowsWriting(const domain::WorkspacePath& path, const ArchiveWorkspaceRoot& root) const override {
    return root.policy.allowsWriting(path.components);
  }

 private:
  ArchiveWorkspaceRoot root_;
};

class ArchiveOperationsTest : public FileServiceTest {
 protected:
  void SetUp() override {
    FileServiceTest::SetUp();
    makeOperations(domain::AccessPolicy::readWrite);
  }
  // The pool's threads must be joined while the context still exists: they post into it to the end.
  void TearDown() override {
    operations.reset();
    keepRunning.reset();
    context.run();
    blocking.reset();
  }
  void makeOperations(domain::AccessPolicy policy, ArchiveOperations::FreeSpace freeSpace = {}) {
    auto workspaces = std::make_shared<FakeWorkspaces>(ArchiveWorkspaceRoot{workspace, root_, std::move(policy)});
    NodeOperations node;
    node.trash = Trash(outsidePath() / "trash");
    operations = ArchiveOperations::make(context.get_executor(), workspaces, blocking, node,
                                         [] { return qv::timestampFromMicroseconds(1'000'000); }, std::move(freeSpace));
  }
  template <class T>
  T await(concurrency::Async<T> operation) {
    auto started = concurrency::testing::Started<T>::on(context, std::move(operation));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!started->done() && std::chrono::steady_clock::now() < deadline) context.run_one_for(10ms);
    EXPECT_TRUE(started->done());
    return started->take();
  }
  contracts::ListArchiveRequest listing(std::string path, std::optional<std::string> cursor = std::nullopt,
                                        std::int64_t limit = 1000) const {
    return {workspace.rawValue, std::move(path), {}, std::move(cursor), limit};
  }
  // Every value of an extraction stream, and its failure if it ended with one.
  std::pair<std::vector<ArchiveExtractionDTO>, std::optional<FileServiceError>> drain(ArchiveOperations::Extraction stream) {
    std::vector<ArchiveExtractionDTO> values;
    for (;;) {
      auto next = await(stream.next());
      if (!next) return {values, next.error()};
      if (!*next) return {values, std::nullopt};
      values.push_back(**next);
    }
  }
  std::pair<std::vector<ArchiveExtractionDTO>, std::optional<FileServiceError>> extract(const std::string& path,
                                                                                          const std::string& token = "",
                                                                                          const std::string& device = "phone") {
    auto stream = await(operations->extract({workspace.rawValue, path, token}, {domain::DeviceID{device}}));
    if (!stream) return {{}, stream.error()};
    return drain(std::move(*stream));
  }

  asio::io_context context;
  // The pool's results come back through the context, which must not stop while it waits for them.
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(context);
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.blocking-io", 2);
  domain::WorkspaceID workspace{qv::Uuid::random()};
  std::shared_ptr<ArchiveOperations> operations;
};

TEST_F(ArchiveOperationsTest, PagesCutFromOneFolderOfTheListing) {
  std::vector<ArchiveItem> items;
  for (int index = 0; index < 2500; ++index) items.push_back(file("f" + std::to_string(index), ""));
  items.push_back(file("sub/inner", "x"));
  writeArchive(rootPath() / "big.tar", ArchiveKind::tar, items);
  std::vector<std::optional<std::string>> cursors;
  std::optional<std::string> cursor;
  do {
    auto page = await(operations->list(listing("big.tar", cursor)));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->totalCount, 2501);
    EXPECT_EQ(page->archiveCount, 2502);
    cursor = page->cursor;
    cursors.push_back(cursor);
  } while (cursor);
  EXPECT_EQ(cursors, (std::vector<std::optional<std::string>>{"1000", "2000", std::nullopt}));
  auto past = await(operations->list(listing("big.tar", "2501")));
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->entries.empty());
  EXPECT_EQ(past->cursor, std::nullopt);
  auto request = listing("big.tar");
  request.folder = {"nowhere"};
  EXPECT_EQ(await(operations->list(request)).error(), FileServiceError(Error::notFound{{workspace, {"big.tar"}}}));
  EXPECT_EQ(await(operations->list(listing("absent.tar"))).error(), FileServiceError(Error::notFound{{workspace, {"absent.tar"}}}));
  auto other = listing("big.tar");
  other.workspace = qv::Uuid::random();
  EXPECT_EQ(await(operations->list(other)).error(), FileServiceError(Error::workspaceUnavailable{{other.workspace}}));

  // A changed archive is read again.
  writeArchive(rootPath() / "big.tar", ArchiveKind::tar, {file("only", "1")});
  auto changed = await(operations->list(listing("big.tar")));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->totalCount, 1);
}

TEST_F(ArchiveOperationsTest, ExtractionPlacesUnderTheFirstFreeNameAndRemembersItsToken) {
  std::vector<ArchiveItem> items;
  for (int index = 0; index < 10; ++index) items.push_back(file("f" + std::to_string(index), std::string(1 << 20, 'x')));
  writeArchive(rootPath() / "photos.zip", ArchiveKind::zip, items);
  std::filesystem::create_directories(rootPath() / "photos");
  auto [values, failure] = extract("photos.zip", "token-1");
  ASSERT_FALSE(failure);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], (ArchiveExtractionDTO{4 << 20, 10 << 20, std::nullopt, std::nullopt}));
  EXPECT_EQ(values[1].writtenBytes, 8 << 20);
  EXPECT_EQ(values[2].folder->pathComponents, std::vector<std::string>{"photos 2"});
  EXPECT_EQ(values[2].folder->accessMode, contracts::AccessModeDTO::readWrite);
  EXPECT_EQ(values[2].skippedCount, std::optional<std::int64_t>(0));
  EXPECT_EQ(std::filesystem::file_size(rootPath() / "photos 2" / "f9"), 1u << 20);

  auto [again, againFailure] = extract("photos.zip", "token-1");
  ASSERT_FALSE(againFailure);
  EXPECT_EQ(again, (std::vector<ArchiveExtractionDTO>{{0, 0, values[2].folder, 0}}));
  writeArchive(rootPath() / "other.zip", ArchiveKind::zip, {file("a", "a")});
  EXPECT_EQ(extract("other.zip", "token-1").second, FileServiceError(Error::alreadyExists{{workspace, {"other.zip"}}}))
      << "a token reused for another archive is refused";
  EXPECT_FALSE(extract("other.zip", "token-1", "tablet").second) << "another device's token is its own";
  EXPECT_EQ(namesIn(rootPath()), (std::vector<std::string>{"other", "other.zip", "photos", "photos 2", "photos.zip"}))
      << "no staging folder left behind";
}

TEST_F(ArchiveOperationsTest, RefusalsBeforeAnythingIsWritten) {
  writeArchive(rootPath() / "locked.zip", ArchiveKind::encryptedZip, {file("a", "secret")});
  EXPECT_EQ(extract("locked.zip").second, FileServiceError(Error::archiveEncrypted{}));
  writeArchive(rootPath() / "a.tar", ArchiveKind::tar, {file("a", "12345")});
  EXPECT_EQ(extract("").second, FileServiceError(Error::notFound{{workspace, {}}}));

  makeOperations(domain::AccessPolicy::readWrite, [](int) { return ArchiveOperations::spaceReserve + 5; });
  EXPECT_EQ(extract("a.tar").second, FileServiceError(Error::insufficientSpace{})) << "declared bytes equal to the budget";
  makeOperations(domain::AccessPolicy::readWrite, [](int) { return ArchiveOperations::spaceReserve + 6; });
  EXPECT_FALSE(extract("a.tar").second);
  makeOperations(domain::AccessPolicy::readWrite, [](int) { return std::optional<std::int64_t>(); });
  EXPECT_EQ(extract("a.tar").second, FileServiceError(Error::insufficientSpace{}));

  makeOperations(domain::AccessPolicy::readOnly);
  EXPECT_EQ(extract("a.tar").second, FileServiceError(Error::readOnlyWorkspace{workspace}));
  EXPECT_EQ(namesIn(rootPath()), (std::vector<std::string>{"a", "a.tar", "locked.zip"}));
}

}  // namespace
}  // namespace qv::files::test
