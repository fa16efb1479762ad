// Incremental reading of a record that a tool appends to, truncates, replaces or never ends a line of.
#include "AIService/records/RecordFile.h"

#include <gtest/gtest.h>

#include "AIService/records/RecordFixtures.h"

namespace qv::ai {
namespace {

using testing::appendFile;
using testing::writeFile;
using Lines = std::vector<std::string>;

class RecordFiles : public ::testing::Test {
 protected:
  qv::test::TemporaryFolder folder;
  std::filesystem::path file = folder.path() / "record.jsonl";
};

TEST_F(RecordFiles, HandsOverCompleteLinesAndKeepsTheUnfinishedOne) {
  RecordFile record(file);
  EXPECT_EQ(record.readNewLines().lines, Lines{}) << "a missing file gives nothing";
  writeFile(file, "1234567\n\n\nabcde");
  auto read = record.readNewLines();
  EXPECT_EQ(read.lines, Lines{"1234567"});
  EXPECT_FALSE(read.restarted);
  EXPECT_EQ(record.remainder(), "abcde");
  EXPECT_EQ(record.readNewLines().lines, Lines{}) << "an unchanged file gives nothing";
  appendFile(file, "fgh\nwin\r\n");
  EXPECT_EQ(record.readNewLines().lines, (Lines{"abcdefgh", "win\r"}));
  EXPECT_EQ(record.offset(), std::filesystem::file_size(file));
}

TEST_F(RecordFiles, StartsAgainWhenTheRecordShrinksOrIsReplaced) {
  RecordFile record(file);
  writeFile(file, "one\ntwo\n");
  EXPECT_EQ(record.readNewLines().lines, (Lines{"one", "two"}));

  writeFile(file, "1\n");
  auto read = record.readNewLines();
  EXPECT_TRUE(read.restarted);
  EXPECT_EQ(read.lines, Lines{"1"});

  writeFile(file, "");
  read = record.readNewLines();
  EXPECT_TRUE(read.restarted);
  EXPECT_EQ(read.lines, Lines{});
  appendFile(file, "again\n");
  EXPECT_EQ(record.readNewLines().lines, Lines{"again"});

  // Another, longer file under the same name: its bytes past the old offset would be a cut line.
  const auto replacement = folder.path() / "new.jsonl";
  writeFile(replacement, "first line of another record\nsecond\n");
  std::filesystem::rename(replacement, file);
  read = record.readNewLines();
  EXPECT_TRUE(read.restarted);
  EXPECT_EQ(read.lines, (Lines{"first line of another record", "second"}));
}

TEST_F(RecordFiles, SkipsALineThatOutgrowsTheLimitUpToItsLineFeed) {
  RecordFile record(file, 16);
  writeFile(file, "short\n" + std::string(10, 'x'));
  EXPECT_EQ(record.readNewLines().lines, Lines{"short"});
  appendFile(file, std::string(10, 'y'));
  EXPECT_EQ(record.readNewLines().lines, Lines{});
  EXPECT_TRUE(record.remainder().empty());
  appendFile(file, std::string(100, 'z'));
  EXPECT_EQ(record.readNewLines().lines, Lines{});
  appendFile(file, "zz\nnext\n" + std::string(20, 'w') + "\nlast\n");
  EXPECT_EQ(record.readNewLines().lines, (Lines{"next", "last"}));
  EXPECT_EQ(record.droppedLines(), 2u);
}

}  // namespace
}  // namespace qv::ai
