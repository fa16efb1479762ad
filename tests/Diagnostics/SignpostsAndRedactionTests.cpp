#include <gtest/gtest.h>

#include "Diagnostics/LogRedaction.h"
#include "Diagnostics/LogSubsystem.h"
#include "Diagnostics/OperationSignposts.h"

namespace qv::diagnostics {
namespace {

using platform::SignpostRecord;
using Outcome = OperationInterval::Outcome;

class OperationSignpostsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::setSignpostRecording(recording); }
  void TearDown() override { platform::setSignpostRecording(nullptr); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& record : recording->records()) out.push_back(record.message);
    return out;
  }
  std::shared_ptr<platform::RecordingSignposts> recording = std::make_shared<platform::RecordingSignposts>();
  OperationSignposts signposts{LogSubsystem::agent, LogCategory::operations};
};

TEST_F(OperationSignpostsTest, BeginCarriesTheMessageTypeAsFourHexDigits) {
  signposts.begin("operation", 0x0102);
  signposts.begin("operation", 10);
  signposts.begin("handshake");
  EXPECT_EQ(messages(), (std::vector<std::string>{"0x0102", "0x000A", ""}));
  EXPECT_EQ(recording->records()[0].subsystem, "com.korvell.quorvantel.agent");
  EXPECT_EQ(recording->records()[0].category, "operations");
}

TEST_F(OperationSignpostsTest, SecondEndOfAnIntervalIsMarkedAsAnError) {
  auto interval = signposts.begin("operation", 0x0301);
  auto copy = interval;
  signposts.end(interval, Outcome::failed);
  signposts.end(copy, Outcome::succeeded);
  auto records = recording->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].kind, SignpostRecord::Kind::intervalEnd);
  EXPECT_EQ(records[1].id, records[0].id);
  EXPECT_EQ(records[1].message, "failed");
  EXPECT_EQ(records[2].message, "[Error] Interval already ended");
}

TEST_F(OperationSignpostsTest, DisabledSignpostsEmitNothingAndLeaveIntervalsOpen) {
  auto interval = OperationSignposts::disabled().begin("operation", 1);
  OperationSignposts::disabled().end(interval, Outcome::cancelled);
  OperationSignposts::disabled().event("tick");
  EXPECT_TRUE(recording->records().empty());
  EXPECT_TRUE(interval.state->isOpen);
  signposts.event("tick");
  EXPECT_EQ(recording->records().at(0).id, platform::Signposter::exclusiveID);
}

TEST(OperationOutcome, ReadsOnlyItsExactTexts) {
  EXPECT_EQ(fromRaw<Outcome>("cancelled"), Outcome::cancelled);
  EXPECT_FALSE(fromRaw<Outcome>("Cancelled"));
  EXPECT_EQ(rawValue(Outcome::succeeded), "succeeded");
}

TEST(LogRedaction, ShowsTypeDomainAndCodeButNoMessage) {
  EXPECT_EQ(LogRedaction::describe(ErrorInfo{"", "NSCocoaErrorDomain", 4, std::nullopt}),
            "NSCocoaErrorDomain 4");
  EXPECT_EQ(LogRedaction::describe(ErrorInfo{"git", "git", 2, std::nullopt}), "git 2");
  EXPECT_EQ(LogRedaction::describe(ErrorInfo{"qv::files::FileError", "files", 3, "generic 2"}),
            "qv::files::FileError (files) 3 \u2190 generic 2");
  EXPECT_EQ(LogRedaction::describe(std::make_error_code(std::errc::no_such_file_or_directory)), "generic 2");
}

TEST(LogRedaction, ChainShowsAtMostThreeErrors) {
  const std::vector<ErrorInfo> chain = {
      {"Outer", "outer", 1, std::nullopt},
      {"", "middle", 2, std::nullopt},
      {"Inner", "inner", 3, std::nullopt},
      {"Hidden", "hidden", 4, std::nullopt},
  };
  EXPECT_EQ(LogRedaction::describe(std::span(chain)),
            "Outer (outer) 1 \u2190 middle 2 \u2190 Inner (inner) 3");

  // The same bound when the underlying errors come already rendered.
  const std::pair<std::optional<std::string>, std::string> rendered[] = {
      {std::nullopt, "Outer (outer) 1"},
      {"middle 2", "Outer (outer) 1 \u2190 middle 2"},
      {"middle 2 \u2190 inner 3", "Outer (outer) 1 \u2190 middle 2 \u2190 inner 3"},
      {"middle 2 \u2190 inner 3 \u2190 hidden 4", "Outer (outer) 1 \u2190 middle 2 \u2190 inner 3"},
      {"middle 2 \u2190 inner 3 \u2190 hidden 4 \u2190 deeper 5", "Outer (outer) 1 \u2190 middle 2 \u2190 inner 3"},
  };
  for (const auto& [underlying, expected] : rendered)
    EXPECT_EQ(LogRedaction::describe(ErrorInfo{"Outer", "outer", 1, underlying}), expected);
}

}  // namespace
}  // namespace qv::diagnostics
