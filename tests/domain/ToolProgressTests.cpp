// Tool progress: presence of every field counts, texts compare by canonical equivalence.
#include <gtest/gtest.h>

#include "domain/ToolProgress.h"

namespace qv::domain {
namespace {

std::size_t hashOf(const ToolProgress& progress) { return std::hash<ToolProgress>{}(progress); }

TEST(ToolProgress, AbsentAndEmptyTextsDiffer) {
  EXPECT_EQ(ToolProgress::empty(), ToolProgress{});
  EXPECT_EQ(hashOf(ToolProgress::empty()), hashOf(ToolProgress{}));

  const ToolProgress onlyText{std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""};
  const ToolProgress onlyDetail{std::nullopt, std::nullopt, std::nullopt, "", std::nullopt};
  EXPECT_NE(onlyText, ToolProgress::empty());
  EXPECT_NE(onlyDetail, ToolProgress::empty());
  EXPECT_NE(onlyText, onlyDetail);

  const ToolProgress sameInAction{std::nullopt, std::nullopt, "Bash(ls)", std::nullopt, std::nullopt};
  const ToolProgress sameInText{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Bash(ls)"};
  EXPECT_NE(sameInAction, sameInText);
}

TEST(ToolProgress, KeepsTextsAsGivenAndComparesCanonically) {
  const ToolProgress padded{"  Thinking…  ", "", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(*padded.status, "  Thinking…  ");
  EXPECT_TRUE(padded.details.has_value());

  const ToolProgress precomposed{"Caf\u00e9…", "esc to interrupt", "Read(a.c)", "12 lines", "done"};
  const ToolProgress decomposed{"Cafe\u0301…", "esc to interrupt", "Read(a.c)", "12 lines", "done"};
  EXPECT_EQ(precomposed, decomposed);
  EXPECT_EQ(hashOf(precomposed), hashOf(decomposed));
  auto other = precomposed;
  other.text = "Done";
  EXPECT_NE(other, precomposed);
}

}  // namespace
}  // namespace qv::domain
