// The porcelain v2 status parser on hand-written records.
#include <gtest/gtest.h>

#include "git/StatusParser.h"

namespace qv::git {
namespace {

using namespace std::string_literals;
namespace Kind = ParsedChangeKindCase;

std::expected<ParsedStatus, StatusParseFailure> parse(const std::string& output) {
  return StatusParser{}.parse(std::span(reinterpret_cast<const std::uint8_t*>(output.data()), output.size()));
}

const std::string oid = "1111111111111111111111111111111111111111";
std::string ordinary(const std::string& xy, const std::string& path, const std::string& sub = "N...") {
  return "1 " + xy + " " + sub + " 100644 100644 100644 " + oid + " " + oid + " " + path;
}

TEST(StatusParser, BranchHeaders) {
  struct Case {
    std::string output;
    ParsedStatus expected;
  };
  ParsedStatus unborn;
  unborn.branch = "main";
  ParsedStatus detached;
  detached.head = oid;
  ParsedStatus tracking;
  tracking.branch = "main";
  tracking.upstreamBranch = "origin/main";
  tracking.ahead = 3;
  tracking.behind = 2;
  ParsedStatus badAhead;
  badAhead.behind = 7;
  const Case cases[] = {
      {"", ParsedStatus{}},
      {"# branch.oid (initial)\0# branch.head main\0"s, unborn},
      {"# branch.oid " + oid + "\0# branch.head (detached)\0"s, detached},
      {"# branch.head main\0# branch.upstream origin/main\0# branch.ab +3 -2\0# stash 4\0"s, tracking},
      {"# branch.ab +3\0"s, ParsedStatus{}},
      {"# branch.ab +x -7\0"s, badAhead},
  };
  for (const auto& item : cases) {
    auto parsed = parse(item.output);
    ASSERT_TRUE(parsed.has_value()) << item.output;
    EXPECT_EQ(*parsed, item.expected) << item.output;
  }
}

TEST(StatusParser, ChangeRecords) {
  auto parsed = parse(ordinary("MM", "dir/a file.txt") + "\0"s + ordinary(".M", "sub", "SC..") + "\0"s +
                      "2 R. N... 100644 100644 100644 " + oid + " " + oid + " R100 new.txt\0old.txt\0"s +
                      "2 RM N... 100644 100644 100644 " + oid + " " + oid + " R90 b.txt\0a.txt\0"s +
                      "2 .R N... 100644 100644 100644 " + oid + " " + oid + " R90 c.txt\0d.txt\0"s + ordinary("..", "x") +
                      "\0"s + "u UU N... 100644 100644 100644 100644 " + oid + " " + oid + " " + oid +
                      " both ways.txt\0"s + "? new dir/\0? plain\0?\0! ignored\0"s + ordinary("A.", "dup") + "\0"s +
                      ordinary("A.", "dup") + "\0"s);
  ASSERT_TRUE(parsed.has_value());
  const std::vector<ParsedChange> staged = {
      {"dir/a file.txt", Kind::modified{}, false}, {"new.txt", Kind::renamed{"old.txt"}, false},
      {"b.txt", Kind::renamed{"a.txt"}, false},    {"dup", Kind::added{}, false},
      {"dup", Kind::added{}, false}};
  const std::vector<ParsedChange> unstaged = {{"dir/a file.txt", Kind::modified{}, false},
                                              {"sub", Kind::modified{}, true},
                                              {"b.txt", Kind::modified{}, false},
                                              {"c.txt", Kind::renamed{""}, false}};
  EXPECT_EQ(parsed->staged, staged);
  EXPECT_EQ(parsed->unstaged, unstaged);
  EXPECT_EQ(parsed->conflicted, std::vector<std::string>{"both ways.txt"});
  const std::vector<ParsedUntracked> untracked = {{"new dir", true}, {"plain", false}};
  EXPECT_EQ(parsed->untracked, untracked);
}

TEST(StatusParser, MalformedRecordsStopParsingWithTheRecord) {
  const std::string renameAtEnd = "2 R. N... 100644 100644 100644 " + oid + " " + oid + " R100 new.txt";
  const std::string cases[] = {ordinary("MMM", "a"), "1 M. N... 100644", renameAtEnd, "u UU N... 1 2 3"};
  for (const auto& record : cases) {
    auto parsed = parse(record + "\0\0"s);
    ASSERT_FALSE(parsed.has_value()) << record;
    EXPECT_EQ(parsed.error().malformedEntry, record);
  }
  EXPECT_EQ((StatusParseFailure{"1 \"x\"\n"}.description()), "malformedEntry(\"1 \\\"x\\\"\\n\")");
}

TEST(StatusParser, BytesThatAreNotUtf8AreReplaced) {
  auto parsed = parse("? caf\xE9.txt\0"s);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->untracked[0].path, "caf\xEF\xBF\xBD.txt");
}

}  // namespace
}  // namespace qv::git
