// Identifiers, state versions and the version text.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "core/AppInfo.h"
#include "core/Coder.h"
#include "domain/AppVersionText.h"
#include "domain/Identifiers.h"
#include "domain/StateVersion.h"

namespace qv::domain {
namespace {

TEST(Identifiers, UuidIdentifierReadsEitherCaseAndPrintsUpperCase) {
  const auto lower = qv::decodeText<WorkspaceID>(R"({"rawValue":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
  const auto upper = qv::decodeText<WorkspaceID>(R"({"rawValue":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(qv::textForm(*lower), "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(qv::encodeText(*lower).value(), R"({"rawValue":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
}

TEST(Identifiers, TextAndIntegerIdentifiersUseTheKeyedForm) {
  const DeviceID empty{""};
  EXPECT_EQ(qv::encodeText(empty).value(), R"({"rawValue":""})");
  EXPECT_EQ(qv::decodeText<DeviceID>(R"({"rawValue":""})").value(), empty);

  const ProcessID minusOne{-1};
  EXPECT_EQ(qv::textForm(minusOne), "-1");
  EXPECT_EQ(qv::encodeText(minusOne).value(), R"({"rawValue":-1})");
}

TEST(Identifiers, MalformedJsonFailsDecoding) {
  const char* cases[] = {
      R"({"rawValue":2147483648})",  // beyond 32 bits
      R"({"rawValue":"7"})",         // a string where a number belongs
      R"({})",                       // no key
      R"(7)",                        // the bare form is never accepted
  };
  for (const char* text : cases) EXPECT_FALSE(qv::decodeText<ProcessID>(text)) << text;
  EXPECT_FALSE(qv::decodeText<WorkspaceID>(R"({"rawValue":"not-a-uuid"})"));
  EXPECT_FALSE(qv::decodeText<WorkspaceID>(R"("0F8FAD5B-D9CB-469F-A165-70867728950E")"));
}

TEST(Identifiers, DatabaseConnectionIdIsABareUuidString) {
  const auto id = qv::decodeText<DatabaseConnectionID>(R"("0f8fad5b-d9cb-469f-a165-70867728950e")");
  ASSERT_TRUE(id);
  EXPECT_EQ(qv::encodeText(*id).value(), R"("0F8FAD5B-D9CB-469F-A165-70867728950E")");
  EXPECT_FALSE(qv::decodeText<DatabaseConnectionID>(R"({"rawValue":"0f8fad5b-d9cb-469f-a165-70867728950e"})"));
}

TEST(Identifiers, FreshTokensAndMarksDiffer) {
  std::set<std::string> tokens;
  std::set<std::string> marks;
  for (int index = 0; index < 64; ++index) {
    tokens.insert(qv::textForm(makeOperationToken()));
    const auto mark = makeCommandMarkID().rawValue;
    ASSERT_EQ(mark.size(), 8u);
    EXPECT_EQ(mark.find_first_not_of("0123456789abcdef"), std::string::npos) << mark;
    marks.insert(mark);
  }
  EXPECT_EQ(tokens.size(), 64u);
  EXPECT_GT(marks.size(), 60u);
}

TEST(StateVersion, ComparesTheCounterOnlyAndUnsigned) {
  const auto early = qv::timestampFromMicroseconds(1'000);
  const auto late = qv::timestampFromMicroseconds(2'000);
  const StateVersion a{5, early};
  const StateVersion b{5, late};
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.isOlder(b));
  EXPECT_FALSE(b.isOlder(a));
  EXPECT_TRUE((StateVersion{0, late}.isOlder(StateVersion{std::numeric_limits<std::uint64_t>::max(), early})));
}

TEST(AppVersionText, ComposesTrimmedVersionAndBuild) {
  struct Case {
    std::optional<std::string_view> version;
    std::optional<std::string_view> build;
    std::string expected;
  };
  const Case cases[] = {
      {"2.4", "311", "2.4 (311)"},
      {"  1.0\t", std::nullopt, "1.0"},
      {std::nullopt, "7", "(7)"},
      {std::nullopt, std::nullopt, ""},
      {"\xE2\x80\x83" "3.1", " ", "3.1"},  // an em space is trimmed too
      {"", "\n", "(\n)"},                  // line breaks are not
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(AppVersionText::compose(testCase.version, testCase.build), testCase.expected);

  qv::AppInfo app;
  app.version = " 2.4";
  app.build = "311 ";
  EXPECT_EQ(AppVersionText::text(app), "2.4 (311)");
}

}  // namespace
}  // namespace qv::domain
