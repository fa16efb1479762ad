// Download descriptions and portions; upload staging, overlap, checks and placement.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "FileService/Transfers.h"
#include "FileServiceFixture.h"

namespace qv::files::test {
namespace {

namespace Case = FileAccessFailureCase;

qv::Bytes sha256Of(std::string_view text) {
  std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return qv::Bytes(std::move(digest));
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using TransfersTest = FileServiceTest;

TEST_F(TransfersTest, DescriptionsHashTheWholeFile) {
  writeFile(rootPath() / "empty", "");
  // Pieces that differ, more of them than the hashing thread may fall behind by, and a short last one:
  // a piece lost, repeated or out of order changes the digest.
  std::string varied(9'000'001, '\0');
  for (std::size_t index = 0; index < varied.size(); ++index) varied[index] = static_cast<char>((index * 7 + index / 4093) % 251);
  writeFile(rootPath() / "big", varied);
  writeFile(rootPath() / "small", std::string(600, 'z'));
  std::filesystem::create_directories(rootPath() / "folder");
  auto empty = DownloadSource{}.describe(at({"empty"}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0);
  EXPECT_EQ(empty->checksum, sha256Of(""));
  auto big = DownloadSource{}.describe(at({"big"}));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size, 9'000'001);
  EXPECT_EQ(big->checksum, sha256Of(varied));
  EXPECT_EQ(big->revision.size, 9'000'001);
  auto small = DownloadSource{}.describe(at({"small"}));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size, 600);
  EXPECT_EQ(small->checksum, sha256Of(std::string(600, 'z')));
  EXPECT_EQ(DownloadSource{}.describe(at({"folder"})).error(), FileAccessFailure(Case::notAFile{}));
  EXPECT_EQ(DownloadSource{}.describe(at({"absent"})).error(), FileAccessFailure(Case::missing{}));
}

TEST_F(TransfersTest, ChunkReadersStartAnywhereAndTellTheirOffset) {
  writeFile(rootPath() / "ten", "0123456789");
  using Portion = std::optional<std::pair<std::int64_t, qv::Bytes>>;
  const auto portion = [](std::int64_t offset, std::string_view text) {
    return Portion(std::pair{offset, qv::Bytes::fromText(text)});
  };
  auto reader = ChunkReader::open(at({"ten"}), 0);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->read(4).value(), portion(0, "0123"));
  EXPECT_EQ(reader->read(4).value(), portion(4, "4567"));
  EXPECT_EQ(reader->read(4).value(), portion(8, "89"));
  EXPECT_EQ(reader->read(4).value(), Portion());
  auto late = ChunkReader::open(at({"ten"}), 8);
  EXPECT_EQ(late->read(4).value(), portion(8, "89"));
  EXPECT_EQ(ChunkReader::open(at({"ten"}), 10)->read(4).value(), Portion());
  EXPECT_TRUE(late->close());
}

TEST_F(TransfersTest, UploadsAppendOnlyNewBytesAndPlaceAfterTheChecks) {
  writeFile(rootPath() / ".dest.part", "old leftover");
  auto sink = UploadSink::open(at({"dest"}), at({".dest.part"}), false);
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->written(), 0) << "a new upload starts empty";
  const std::string first(100, 'a'), second(100, 'b');
  ASSERT_TRUE(sink->write(bytesOf(first), 0));
  ASSERT_TRUE(sink->write(bytesOf(first), 0));
  EXPECT_EQ(sink->written(), 100) << "a repeated portion changes nothing";
  ASSERT_TRUE(sink->write(bytesOf(second), 50));
  EXPECT_EQ(sink->written(), 150);
  EXPECT_EQ(sink->write(bytesOf("x"), 200).error(), FileAccessFailure(Case::io{22}));
  EXPECT_TRUE(sink->write({}, 150));
  const std::string expected = first + std::string(50, 'b');
  EXPECT_EQ(readFile(rootPath() / ".dest.part"), expected);

  // A dropped sink leaves its staging file for a resumed one.
  auto resumed = UploadSink::open(at({"dest"}), at({".dest.part"}), true);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->written(), 150);
  auto digest = sha256Of(expected);
  ASSERT_TRUE(resumed->finish(150, digest.span()));
  EXPECT_EQ(readFile(rootPath() / "dest"), expected);
  EXPECT_FALSE(std::filesystem::exists(rootPath() / ".dest.part"));

  // A sink that wrote every byte itself checks what it wrote, repeats and overlaps counted once.
  auto whole = UploadSink::open(at({"again"}), at({".again.part"}), false);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(whole->write(bytesOf(first), 0));
  ASSERT_TRUE(whole->write(bytesOf(first), 0));
  ASSERT_TRUE(whole->write(bytesOf(second), 50));
  ASSERT_TRUE(whole->finish(150, digest.span()));
  EXPECT_EQ(readFile(rootPath() / "again"), expected);
}

// Past the digest's backlog and the disk's write-behind step: the digest follows every portion in order,
// and a sink dropped while its digest is behind neither hangs nor leaves it running.
TEST_F(TransfersTest, ALargeUploadIsCheckedAgainstEveryPortionInOrder) {
  constexpr std::size_t portion = 262'144;
  constexpr std::size_t portions = 96;
  std::string content(portion * portions, '\0');
  for (std::size_t index = 0; index < content.size(); ++index)
    content[index] = static_cast<char>((index * 2654435761u) >> 13);
  const auto right = sha256Of(content);
  const auto wrong = sha256Of(content.substr(1));
  const struct {
    const qv::Bytes& checksum;
    bool placed;
  } cases[] = {{right, true}, {wrong, false}};
  for (const auto& row : cases) {
    auto sink = UploadSink::open(at({"large"}), at({".large.part"}), false);
    ASSERT_TRUE(sink);
    for (std::size_t index = 0; index < portions; ++index)
      ASSERT_TRUE(sink->write(bytesOf(std::string_view(content).substr(index * portion, portion)),
                              static_cast<std::int64_t>(index * portion)));
    const auto finished = sink->finish(static_cast<std::int64_t>(content.size()), row.checksum.span());
    EXPECT_EQ(finished.has_value(), row.placed);
    if (!row.placed) {
      EXPECT_EQ(finished.error(), TransferFailure(TransferFailureCase::checksumMismatch{}));
    }
    EXPECT_EQ(std::filesystem::exists(rootPath() / "large"), row.placed);
    std::filesystem::remove(rootPath() / "large");
  }
  auto dropped = UploadSink::open(at({"dropped"}), at({".dropped.part"}), false);
  ASSERT_TRUE(dropped);
  for (std::size_t index = 0; index < portions; ++index)
    ASSERT_TRUE(dropped->write(bytesOf(std::string_view(content).substr(index * portion, portion)),
                               static_cast<std::int64_t>(index * portion)));
  dropped->discard();
}

TEST_F(TransfersTest, FailedFinishesDiscardTheStagingAndKeepTheDestination) {
  writeFile(rootPath() / "dest", "kept");
  const struct {
    std::int64_t size;
    qv::Bytes checksum;
    TransferFailure expected;
  } cases[] = {{149, sha256Of(std::string(150, 'c')), TransferFailureCase::sizeMismatch{149, 150}},
               {150, sha256Of("wrong"), TransferFailureCase::checksumMismatch{}}};
  for (const auto& row : cases) {
    auto sink = UploadSink::open(at({"dest"}), at({".dest.part"}), false);
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->write(bytesOf(std::string(150, 'c')), 0));
    EXPECT_EQ(sink->finish(row.size, row.checksum.span()).error(), row.expected);
    EXPECT_FALSE(std::filesystem::exists(rootPath() / ".dest.part"));
    EXPECT_EQ(readFile(rootPath() / "dest"), "kept");
  }
  writeFile(rootPath() / "file", "x");
  EXPECT_EQ(UploadSink::open(at({"no", "dest"}), at({"no", ".dest.part"}), false).error(), FileAccessFailure(Case::missing{}));
  EXPECT_EQ(UploadSink::open(at({"file", "dest"}), at({"file", ".dest.part"}), false).error(),
            FileAccessFailure(Case::missing{}));
}

TEST_F(TransfersTest, AStagingNameTakenByALinkNeverRedirectsTheUpload) {
  writeFile(outsidePath() / "target", "outside");
  std::filesystem::create_symlink(outsidePath() / "target", rootPath() / ".dest.part");
  auto sink = UploadSink::open(at({"dest"}), at({".dest.part"}), true);
  ASSERT_TRUE(sink);
  ASSERT_TRUE(sink->write(bytesOf("upload"), 0));
  EXPECT_EQ(readFile(outsidePath() / "target"), "outside");
  EXPECT_FALSE(std::filesystem::is_symlink(rootPath() / ".dest.part"));
}

// An abandoned upload's clean-up removes only its own staging file, never the one a newer upload of
// the same destination has made under the same name since.
TEST_F(TransfersTest, DiscardingAnOlderUploadSparesTheNewerStagingFile) {
  auto older = UploadSink::open(at({"dest"}), at({".dest.part"}), false);
  ASSERT_TRUE(older);
  ASSERT_TRUE(older->write(qv::Bytes::fromText("old").span(), 0));
  auto newer = UploadSink::open(at({"dest"}), at({".dest.part"}), false);
  ASSERT_TRUE(newer);
  ASSERT_TRUE(newer->write(qv::Bytes::fromText("new bytes").span(), 0));
  older->discard();
  EXPECT_EQ(readFile(rootPath() / ".dest.part"), "new bytes");
  newer->discard();
  EXPECT_FALSE(std::filesystem::exists(rootPath() / ".dest.part"));
}

}  // namespace
}  // namespace qv::files::test
