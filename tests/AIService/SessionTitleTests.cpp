// Session titles from tasks, counted in characters, and the launch failure table.
#include "AIService/SessionTitle.h"

#include <gtest/gtest.h>

namespace qv::ai {
namespace {

namespace Reason = domain::LaunchFailureReasonCase;
namespace Terminal = domain::TerminalErrorCase;

TEST(SessionTitle, DigestsTheTaskOrNamesTheTool) {
  const domain::AITool tool{domain::AIToolID("t"), " Tool ", std::nullopt,
                            domain::AIToolCapabilities::generic};
  std::string accented;
  for (int index = 0; index < 70; ++index) accented += "e\xCC\x81";
  std::string cut(60, 'a');
  cut.append("\xE2\x80\xA6");
  std::string accentedTitle;
  for (int index = 0; index < 60; ++index) accentedTitle += "e\xCC\x81";
  accentedTitle += "\xE2\x80\xA6";
  struct Case {
    std::string task;
    std::string expected;
  };
  const Case cases[] = {
      {"", " Tool "},
      {" \t\n\r\n ", " Tool "},
      {"  Fix the bug.  ", "Fix the bug."},
      {"\n\n first  \nsecond", "first  "},
      {"one\r\ntwo", "one\r\ntwo"},
      {std::string(60, 'a'), std::string(60, 'a')},
      {std::string(61, 'a'), cut},
      {accented, accentedTitle},
  };
  for (const auto& [task, expected] : cases) EXPECT_EQ(sessionTitle(task, tool), expected) << task;
}

TEST(LaunchFailureReason, MapsTerminalFailures) {
  struct Case {
    domain::TerminalError error;
    domain::LaunchFailureReason expected;
  };
  const Case cases[] = {
      {Terminal::tooManySessions{8}, Reason::resourceLimit{}},
      {Terminal::workspaceUnavailable{domain::WorkspaceID(Uuid::random())},
       Reason::workingDirectoryUnavailable{}},
      {Terminal::invalidDirectory{}, Reason::workingDirectoryUnavailable{}},
      {Terminal::shellUnavailable{}, Reason::executableNotFound{}},
      {Terminal::ioFailure{2}, Reason::systemError{2}},
      {Terminal::sessionEnded{}, Reason::systemError{0}},
      {Terminal::invalidSize{}, Reason::systemError{0}},
  };
  for (const auto& [error, expected] : cases)
    EXPECT_EQ(launchFailureReason(error), expected) << error.index();
  EXPECT_EQ(otherLaunchFailure(), domain::LaunchFailureReason(Reason::systemError{0}));
}

}  // namespace
}  // namespace qv::ai
