#include "platform/logging/Logger.h"
#include "platform/logging/Signposter.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(Logger, PrivateValuesNeverReachTheLog) {
  struct Case {
    std::string_view format;
    std::vector<LogArgument> arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"the search was interrupted: %{public}s %{private}s",
       {publicValue("E 4"), publicValue("/secret/path")},
       "the search was interrupted: E 4 <private>"},
      {"plain %s and %{public}@",
       {privateValue("hidden"), privateValue("shown")},
       "plain <private> and shown"},
      {"by flag %s", {publicValue("public")}, "by flag public"},
      {"100%% done %lld", {publicValue("7")}, "100% done 7"},
      {"missing %{public}s", {}, "missing "},
      {"unterminated %{public", {publicValue("x")}, "unterminated %{public"},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(renderLogMessage(testCase.format, testCase.arguments), testCase.expected);
}

TEST(Logger, WritesSubsystemCategoryAndLevelToTheSink) {
  auto sink = std::make_shared<RecordingLogSink>();
  auto previous = setLogSink(sink);
  Logger("com.korvell.quorvantel.agent", "lifecycle").error("start failed: %{public}s", {publicValue("E")});
  setLogSink(previous);
  auto records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].subsystem, "com.korvell.quorvantel.agent");
  EXPECT_EQ(records[0].category, "lifecycle");
  EXPECT_EQ(records[0].level, LogLevel::error);
  EXPECT_EQ(records[0].message, "start failed: E");
}

TEST(Signposter, SilentUntilSomethingRecords) {
  Signposter signposter("s", "c");
  EXPECT_FALSE(signposter.isEnabled());
  signposter.emitEvent("nobody hears this", Signposter::exclusiveID, "");
  auto recording = std::make_shared<RecordingSignposts>();
  setSignpostRecording(recording);
  EXPECT_TRUE(signposter.isEnabled());
  EXPECT_FALSE(Signposter::disabled().isEnabled());
  Signposter::disabled().emitEvent("never", 1, "");
  auto id = signposter.makeSignpostID();
  EXPECT_NE(id, signposter.makeSignpostID());
  signposter.beginInterval("operation", id, "0x0102");
  setSignpostRecording(nullptr);
  ASSERT_EQ(recording->records().size(), 1u);
  EXPECT_EQ(recording->records()[0],
            (SignpostRecord{SignpostRecord::Kind::intervalBegin, "s", "c", "operation", id, "0x0102"}));
}

}  // namespace
}  // namespace qv::platform
