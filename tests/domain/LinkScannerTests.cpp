// The link scanner over saved terminal texts and a table of edge cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "domain/LinkScanner.h"

namespace qv::domain {
namespace {

std::string fixture(const std::string& name) {
  const char* root = std::getenv("QV_SOURCE_DIR");
  std::ifstream file(std::string(root ? root : ".") + "/tests/domain/texts/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The raw text each link covers, in order.
std::vector<std::string> linkTexts(std::string_view text) {
  std::vector<std::string> found;
  for (const auto& link : LinkScanner::links(text))
    found.emplace_back(text.substr(link.range.start, link.range.end - link.range.start));
  return found;
}

using Texts = std::vector<std::string>;

TEST(LinkScanner, SavedTerminalTexts) {
  EXPECT_EQ(linkTexts(fixture("git-push.txt")), Texts{"https://git.example.com/team/app/pull/new/feature"});
  EXPECT_EQ(linkTexts(fixture("npm-audit.txt")), Texts{"https://docs.example.org/cli/v9/commands/npm-audit"});
  EXPECT_EQ(linkTexts(fixture("parentheses.txt")),
            (Texts{"https://en.wikipedia.org/wiki/Function_(mathematics)", "https://example.com/a",
                   "https://example.com/q", "https://example.com/angle"}));
  const auto boxed = fixture("boxed-panel.txt");
  EXPECT_EQ(linkTexts(boxed), (Texts{"https://example.com/dashboard?tab=logs", "https://example.com/s?q=caf\u00e9&x=^1"}));
  const auto links = LinkScanner::links(boxed);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[1].url.text(), "https://example.com/s?q=caf%C3%A9&x=%5E1");
  EXPECT_EQ(links[0].url.text(), "https://example.com/dashboard?tab=logs");
}

TEST(LinkScanner, EdgeCases) {
  const std::pair<const char*, Texts> cases[] = {
      {"Done: https://a.example/x.", {"https://a.example/x"}},
      {"https://a.example/x, https://b.example/y; https://c.example/z: ok", {"https://a.example/x", "https://b.example/y", "https://c.example/z"}},
      {"(see https://a.example/x).", {"https://a.example/x"}},
      {"https://a.example/x!?", {"https://a.example/x"}},
      {"https://a.example/f(x)", {"https://a.example/f(x)"}},
      {"https://a.example/x])}", {"https://a.example/x"}},
      {"https://a.example/f(x]", {"https://a.example/f(x"}},
      {"'https://a.example/q'", {"https://a.example/q"}},
      {"https://a.example/x|next", {"https://a.example/x"}},
      {"https://a.example/x\u2503", {"https://a.example/x"}},
      {"https://a.example/x\u00A0more", {"https://a.example/x"}},
      {"https:// a.example", {}},
      {"https://\"x\"", {}},
      {"https:///path/only", {}},
      {"xhttps://a.example", {}},
      {"9https://a.example", {}},
      {"\u00e9https://a.example", {}},
      {" https://a.example", {"https://a.example"}},
      {"[https://a.example]", {"https://a.example"}},
      {"HTTPS://A.EXAMPLE", {}},
      {"ftp://a.example", {}},
      {"a.example/path", {}},
      {"https://a.example http://b.example", {"https://a.example", "http://b.example"}},
      {"https://a.examplehttps://b.example", {"https://a.examplehttps://b.example"}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(linkTexts(text), expected) << text;
}

TEST(LinkScanner, RangesFollowInOrderAndUrlsAreEncodedOnlyWhenNeeded) {
  const std::string text = "go https://a.example/\u00fcber then https://b.example/%41";
  const auto links = LinkScanner::links(text);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].range, (TextRange{3, 3 + std::string("https://a.example/\u00fcber").size()}));
  EXPECT_LE(links[0].range.end, links[1].range.start);
  EXPECT_EQ(links[0].url.text(), "https://a.example/%C3%BCber");
  EXPECT_EQ(links[1].url.text(), "https://b.example/%41");
  EXPECT_EQ(LinkScanner::linkEnd(8, "https://a.example/x)."), std::string_view("https://a.example/x").size());
  EXPECT_FALSE(LinkScanner::url("https://a.example/%zz"));
}

}  // namespace
}  // namespace qv::domain
