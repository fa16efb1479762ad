// The device-side file interface's defaults: unsupported operations fail, and the default streams end at once.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "support/Harness.h"
#include "contracts/FileServicePort.h"

namespace qv::contracts {
namespace {

// Supplies only what every implementation must; the four defaulted operations stay as shared.
struct MinimalBrowsing final : RemoteFileBrowsing {
  RemoteFileResult<DirectoryPageDTO> list(ListDirectoryRequest) override { co_return DirectoryPageDTO{}; }
  RemoteFileResult<FileContentDTO> read(ReadFileRequest) override { co_return FileContentDTO{}; }
  RemoteFileResult<FileRevisionDTO> write(WriteFileRequest) override { co_return FileRevisionDTO{}; }
  RemoteFileResult<std::optional<FileNodeDTO>> create(CreateNodeRequest) override { co_return std::nullopt; }
  RemoteFileResult<std::optional<FileNodeDTO>> move(MoveNodeRequest) override { co_return std::nullopt; }
  RemoteFileResult<void> delete_(DeleteNodeRequest) override { co_return std::expected<void, RemoteFileError>{}; }
};

const RemoteFileError unsupported = RemoteFileErrorCase::other{"UNSUPPORTED_OPERATION"};

TEST(RemoteFileBrowsing, DefaultOperationsAreUnsupported) {
  asio::io_context context;
  MinimalBrowsing browsing;
  const auto duplicate = concurrency::testing::runToEnd(context, browsing.duplicate(DuplicateNodeRequest{}));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error(), unsupported);
  const auto archive = concurrency::testing::runToEnd(context, browsing.listArchive(ListArchiveRequest{}));
  ASSERT_FALSE(archive.has_value());
  EXPECT_EQ(archive.error(), unsupported);
}

TEST(RemoteFileBrowsing, DefaultStreamsEndBeforeTheirFirstElement) {
  asio::io_context context;
  MinimalBrowsing browsing;
  auto watch = browsing.watch(WatchDirectoryRequest{});
  const auto watched = concurrency::testing::runToEnd(context, watch.next());
  ASSERT_TRUE(watched.has_value());
  EXPECT_FALSE(watched->has_value());

  auto extraction = browsing.extractArchive(ExtractArchiveRequest{});
  const auto extracted = concurrency::testing::runToEnd(context, extraction.next());
  ASSERT_FALSE(extracted.has_value());
  EXPECT_EQ(extracted.error(), unsupported);
}

}  // namespace
}  // namespace qv::contracts
