// The failure classification, text decoding and the whole-file reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "FileService/FileReader.h"
#include "FileService/TextCoding.h"
#include "FileServiceFixture.h"
#include "support/CaseNames.h"

namespace qv::files::test {
namespace {

namespace Case = FileAccessFailureCase;
using domain::TextEncoding;

TEST(FileAccessFailure, CaseOrderIsPinned) {
  qv::test::expectCaseOrders({{"FileAccessFailure", qv::test::caseNames<FileAccessFailure>(),
                               {"missing", "notAFile", "notADirectory", "permissionDenied", "tooLarge", "notTextual",
                                "alreadyExists", "directoryNotEmpty", "revisionMismatch", "outOfSpace", "io",
                                "outsideWorkspace"}}});
}

TEST(FileAccessFailure, ClassifiesErrnoValues) {
  const struct {
    int code;
    FileAccessFailure expected;
  } cases[] = {
      {ENOENT, Case::missing{}},          {EACCES, Case::permissionDenied{}}, {EPERM, Case::permissionDenied{}},
      {EEXIST, Case::alreadyExists{}},    {ENOSPC, Case::outOfSpace{}},       {EDQUOT, Case::outOfSpace{}},
      {EIO, Case::io{EIO}},               {ENOTEMPTY, Case::io{ENOTEMPTY}},   {0, Case::io{-1}},
  };
  for (const auto& row : cases) EXPECT_EQ(classifyErrno(row.code), row.expected) << row.code;
}

TEST(TextDecoding, ChoosesTheEncodingByMarkProbeAndValidity) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    std::optional<DecodedText> expected;
  } cases[] = {
      {"", DecodedText{"", TextEncoding::utf8}},
      {"\xFF\xFEh\0i\0"s, DecodedText{"hi", TextEncoding::utf16LittleEndian}},
      {"\xFE\xFF\0h\0i"s, DecodedText{"hi", TextEncoding::utf16BigEndian}},
      // UTF-16 without a mark has NUL bytes early: binary.
      {"h\0i\0"s, std::nullopt},
      {"caf\xC3\xA9", DecodedText{"caf\xC3\xA9", TextEncoding::utf8}},
      // A NUL after the first 1024 bytes does not make the file binary.
      {std::string(2000, 'a') + "\0"s, DecodedText{std::string(2000, 'a') + "\0"s, TextEncoding::utf8}},
      {std::string(1023, 'a') + "\0"s, std::nullopt},
  };
  for (const auto& row : cases) EXPECT_EQ(decodeText(row.bytes), row.expected) << row.bytes.size();
}

TEST(TextDecoding, LegacyBytesDecodeLosslesslyIntoOneOfTheSixCandidates) {
  // "Привет, мир" in Windows-1251: not UTF-8, no NUL.
  const std::string cyrillic = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0";
  auto decoded = decodeText(cyrillic);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->encoding, TextEncoding::windowsCyrillic);
  EXPECT_EQ(decoded->text, "Привет, мир");
  // Whatever the detector picks for other bytes, it round-trips through that encoding.
  const std::string latin = "Gr\xFC\xDF Gott, caf\xE9 \xE0 la cr\xE8me";
  auto other = decodeText(latin);
  ASSERT_TRUE(other);
  EXPECT_EQ(encodeText(other->text, other->encoding), latin);
}

TEST(TextEncoding, RefusesCharactersTheEncodingCannotHold) {
  EXPECT_EQ(encodeText("hi", TextEncoding::utf16LittleEndian), std::string("\xFF\xFEh\0i\0", 6));
  EXPECT_EQ(encodeText("hi", TextEncoding::utf16BigEndian), std::string("\xFE\xFF\0h\0i", 6));
  EXPECT_EQ(encodeText("Привет", TextEncoding::ascii), std::nullopt);
  EXPECT_EQ(encodeText("Привет", TextEncoding::isoLatin1), std::nullopt);
  EXPECT_EQ(encodeText("caf\xC3\xA9", TextEncoding::isoLatin1), "caf\xE9");
  EXPECT_EQ(encodeText("\xFF", TextEncoding::utf8), std::nullopt);
}

using FileReaderTest = FileServiceTest;

TEST_F(FileReaderTest, ReadsUpToTheLimitAndRefusesOneByteMore) {
  writeFile(rootPath() / "ten.txt", "0123456789");
  FileReader reader;
  auto read = reader.readText(at({"ten.txt"}), 10);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "0123456789");
  EXPECT_EQ(read->revision.size, 10);
  EXPECT_EQ(reader.readText(at({"ten.txt"}), 9).error(), FileAccessFailure(Case::tooLarge{9}));
}

TEST_F(FileReaderTest, RefusesWhatIsNotARegularFile) {
  std::filesystem::create_directories(rootPath() / "folder");
  writeFile(rootPath() / "real.txt", "x");
  std::filesystem::create_symlink("real.txt", rootPath() / "link.txt");
  FileReader reader;
  EXPECT_EQ(reader.readText(at({"folder"}), 100).error(), FileAccessFailure(Case::notAFile{}));
  EXPECT_EQ(reader.readText(at({"link.txt"}), 100).error(), FileAccessFailure(Case::notAFile{}));
  EXPECT_EQ(reader.readText(at({"absent.txt"}), 100).error(), FileAccessFailure(Case::missing{}));
  writeFile(rootPath() / "binary", std::string("a\0b", 3));
  EXPECT_EQ(reader.readText(at({"binary"}), 100).error(), FileAccessFailure(Case::notTextual{}));
}

TEST_F(FileReaderTest, RevisionIsTheModificationTimeCutToMilliseconds) {
  writeFile(rootPath() / "f", "abc");
  const struct ::timespec times[2] = {{12, 345'678'900}, {12, 345'678'900}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (rootPath() / "f").c_str(), times, 0), 0);
  auto attributes = FileReader{}.attributes(at({"f"}));
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->revision(), domain::FileRevision::make(qv::timestampFromMicroseconds(12'345'000), 3));
  EXPECT_EQ(attributes->revision().modifiedAt, qv::timestampFromMicroseconds(12'345'000));
}

}  // namespace
}  // namespace qv::files::test
