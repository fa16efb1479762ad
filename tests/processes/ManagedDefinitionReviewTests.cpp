// Reviews: shell-quoted command lines, sorted environment names, and escapes of deceptive characters.
#include "processes/ManagedDefinitionReview.h"

#include <gtest/gtest.h>

namespace qv::processes {
namespace {

TEST(ManagedDefinitionReview, CommandLinesAreQuotedOnlyWhereAShellNeedsIt) {
  struct Case {
    std::string command;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"npm", {"run", "dev server", ""}, "npm run 'dev server' ''"},
      {"make", {"dev", "PORT=3000"}, "make dev PORT=3000"},
      {"sh", {"-c", "echo it's"}, "sh -c 'echo it'\\''s'"},
      {"node", {}, "node"},
      {"", {}, "''"},
      {"echo", {"привет", "日本語", "v1.2_a-b/c:d@e%f+g,h"}, "echo привет 日本語 v1.2_a-b/c:d@e%f+g,h"},
      {"echo", {"a\tb", "$HOME", "*", "~", "a\\b", "a;b"}, "echo 'a\tb' '$HOME' '*' '~' 'a\\b' 'a;b'"},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(shellQuotedCommandLine(testCase.command, testCase.arguments), testCase.expected)
        << testCase.expected;
}

TEST(ManagedDefinitionReview, ShowsEnvironmentNamesOnlyAndTellsAChangeByItsPrevious) {
  domain::ManagedProcessDefinition definition{
      "npm", {"run", "dev"}, {}, {{"PORT", "3000"}, {"API_KEY", "secret"}}};
  auto review = ManagedDefinitionReview::make("web", definition, "/home/me/site", std::nullopt);
  EXPECT_EQ(review.commandLine, "npm run dev");
  EXPECT_EQ(review.environmentNames, (std::vector<std::string>{"API_KEY", "PORT"}));
  EXPECT_FALSE(review.isUpdate());

  auto change = ManagedDefinitionReview::make("web", definition, "/home/me/site",
                                              ManagedDefinitionReview::Previous{"npm start", "/a"});
  auto elsewhere = ManagedDefinitionReview::make("web", definition, "/home/me/site",
                                                 ManagedDefinitionReview::Previous{"npm start", "/b"});
  EXPECT_TRUE(change.isUpdate());
  EXPECT_NE(change, elsewhere);
}

TEST(ManagedDefinitionReview, DeceptiveCharactersAreShownAsEscapes) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"web", "web"},
      {"evil\u202Etxt.exe", "evil\\u{202E}txt.exe"},
      {"line\nbreak\r", "line\\u{000A}break\\u{000D}"},
      {"a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
      {"zero\u200Bwidth\u2066", "zero\\u{200B}width\\u{2066}"},
      {"<b>bold</b> ünïcode", "<b>bold</b> ünïcode"},
      {std::string("bad\xff", 4), "bad\uFFFD"},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(visiblyEscaped(testCase.text), testCase.shown) << testCase.shown;
}

}  // namespace
}  // namespace qv::processes
