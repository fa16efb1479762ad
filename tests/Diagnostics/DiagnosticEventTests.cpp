#include <gtest/gtest.h>
#include <cstdlib>

#include "Diagnostics/DiagnosticEnvironment.h"
#include "Diagnostics/DiagnosticEvent.h"
#include "core/Coder.h"

namespace qv::diagnostics {
namespace {

using Level = DiagnosticEvent::Level;
using Area = DiagnosticEvent::Area;

// Text renderings use the local zone; the tests pin it.
class LocalTimeInUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// 2025-03-04 09:15:02.417 UTC
constexpr Timestamp exampleTime = timestampFromMicroseconds(1'741'079'702'417'000);

DiagnosticEvent exampleEvent() {
  return DiagnosticEvent{*Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                         exampleTime,
                         Level::notable,
                         Area::connection,
                         "Example title",
                         {{"port", "443", false}, {"path", "/Users/someone/secret", true}}};
}

using DiagnosticEventLine = LocalTimeInUtc;

TEST_F(DiagnosticEventLine, DashesSensitiveValuesAndPadsColumns) {
  EXPECT_EQ(exampleEvent().line(),
            "2025-03-04 09:15:02.417  notable   connection     Example title \u2014 port: 443, path: \u2014");
  auto bare = exampleEvent();
  bare.details.clear();
  bare.level = Level::failure;
  bare.area = Area::liveOps;
  EXPECT_EQ(bare.line(), "2025-03-04 09:15:02.417  FAILURE   remote config  Example title");
}

TEST_F(DiagnosticEventLine, ControlCharactersOfTitlesAndValuesStayOnTheLine) {
  auto event = exampleEvent();
  event.title = "refused\nby\tthe node";
  event.details = {{"reason", "line one\r\nline two\x1b[31m", false}, {"pa\u2028th", "/tmp/a\nb", true}};
  const auto line = event.line();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line,
            "2025-03-04 09:15:02.417  notable   connection     refused\\nby\\tthe node \u2014 reason: line one\\r\\nline "
            "two\\x1B[31m, pa\\u2028th: \u2014");
}

TEST(DiagnosticNaming, AreaLabelsAndTitles) {
  EXPECT_EQ(DiagnosticNaming::areaLabel(Area::lifecycle), "agent");
  EXPECT_EQ(DiagnosticNaming::areaTitle(Area::lifecycle), "Agent");
  EXPECT_EQ(DiagnosticNaming::areaTitle(Area::ai), "AI");
  EXPECT_EQ(DiagnosticNaming::areaTitle(Area::liveOps), "Remote config");
  EXPECT_EQ(DiagnosticNaming::levelWord(Level::warning), "warning");
  EXPECT_LT(Level::routine, Level::failure);
}

TEST(DiagnosticEventJson, KeepsSensitiveValuesAndKeyOrder) {
  auto text = encodeText(exampleEvent(), CodingContext::seconds());
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","occurredAt":1741079702.417,"level":"notable",)"
      R"("area":"connection","title":"Example title","details":[{"name":"port","value":"443","isSensitive":false},)"
      R"({"name":"path","value":"/Users/someone/secret","isSensitive":true}]})");
  EXPECT_EQ(decodeText<DiagnosticEvent>(*text, CodingContext::seconds()), exampleEvent());
}

TEST(DiagnosticEventJson, DecodingRules) {
  const std::string prefix = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","occurredAt":1.5,)";
  auto decoded = decodeText<DiagnosticEvent>(
      prefix + R"("level":"routine","area":"git","title":"t","details":[{"name":"n","value":"v"}]})",
      CodingContext::seconds());
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->details.at(0).isSensitive);
  for (const std::string& bad : {prefix + R"("level":"FAILURE","area":"git","title":"t","details":[]})",
                                 prefix + R"("level":"routine","area":"remote","title":"t","details":[]})",
                                 prefix + R"("level":"routine","area":"git","title":"t"})"})
    EXPECT_FALSE(decodeText<DiagnosticEvent>(bad, CodingContext::seconds())) << bad;
}

using DiagnosticEnvironmentTest = LocalTimeInUtc;

TEST_F(DiagnosticEnvironmentTest, DescriptionsFallBackAsDocumented) {
  EXPECT_EQ(
      DiagnosticEnvironment::applicationDescription(AppInfo{"Quorvantel Agent", "1.4.2", "218", "", "", ""}),
      "Quorvantel Agent 1.4.2 (218)");
  EXPECT_EQ(DiagnosticEnvironment::applicationDescription(AppInfo{"", "", "218", "", "", ""}),
            "Quorvantel (218)");
  EXPECT_EQ(DiagnosticEnvironment::systemDescription({"Fedora Linux", "40.3.0", "6.8.5"}), "Fedora Linux 40.3 (6.8.5)");
  EXPECT_EQ(DiagnosticEnvironment::systemDescription({"Fedora Linux", "40.3.1", "6.8.5"}), "Fedora Linux 40.3.1 (6.8.5)");
  EXPECT_EQ(DiagnosticEnvironment::systemDescription({"Debian GNU/Linux", "12", std::nullopt}),
            "Debian GNU/Linux 12");

  platform::FakeSystemInfo noModel({"Debian GNU/Linux", "12", "6.1.0"}, std::nullopt);
  auto environment = DiagnosticEnvironment::make(AppInfo{"A", "1", "2", "", "", "/nonexistent"}, exampleTime,
                                                 std::nullopt, noModel);
  EXPECT_EQ(environment.device, "Linux computer");
  EXPECT_FALSE(environment.builtAt);
  EXPECT_EQ(environment.process, ::getpid());
}

TEST_F(DiagnosticEnvironmentTest, SummaryAndHeaderLayout) {
  DiagnosticEnvironment environment{"Quorvantel Agent 1.0 (7)",
                                    "Debian GNU/Linux 12 (6.1.0)",
                                    "ThinkPad",
                                    exampleTime,
                                    42,
                                    std::nullopt,
                                    std::nullopt};
  EXPECT_EQ(environment.summary(),
            "Quorvantel Agent 1.0 (7) \u00b7 process 42 \u00b7 launched 2025-03-04 09:15:02\n"
            "system: Debian GNU/Linux 12 (6.1.0)\ndevice: ThinkPad");
  environment.contour = "stage";
  auto header = environment.logHeader();
  std::string rule = "# ";
  for (int index = 0; index < 74; ++index) rule += "\u2500";
  const std::string legend1 = "# line: time \u00b7 level \u00b7 area \u00b7 what happened \u2014 details";
  const std::string legend2 =
      "# user data is replaced with a dash \"\u2014\"; the full record is in the .jsonl file alongside";
  EXPECT_EQ(legend1.size(), 58u);
  EXPECT_EQ(legend2.size(), 90u);
  EXPECT_EQ(header,
            "\n" + rule +
                "\n# Quorvantel Agent 1.0 (7) \u00b7 process 42 \u00b7 launched 2025-03-04 09:15:02\n" +
                "# system: Debian GNU/Linux 12 (6.1.0)\n# device: ThinkPad\n# contour: stage\n" + legend1 +
                "\n" + legend2 + "\n" + rule + "\n");
}

}  // namespace
}  // namespace qv::diagnostics
