// The status line and the tray symbol.
#include <gtest/gtest.h>

#include "Velmoran/model/AgentStatus.h"

namespace qv::app {
namespace {

TEST(AgentStatus, TitlesAndSymbols) {
  struct Case {
    AgentStatus status;
    std::int64_t activeSessions;
    std::string title;
    std::string symbol;
  };
  const Case cases[] = {
      {AgentStatusCase::starting{}, 3, "Starting\u2026", "hourglass"},
      {AgentStatusCase::failed{"no listener"}, 0, "Error: no listener", "exclamationmark.triangle"},
      {AgentStatusCase::ready{65535}, 0, "Ready \u00B7 port 65535", "desktopcomputer"},
      {AgentStatusCase::ready{4242}, 1, "Ready \u00B7 port 4242", "laptopcomputer.and.iphone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusTitle(c.status), c.title);
    EXPECT_EQ(statusSymbolName(c.status, c.activeSessions), c.symbol);
  }
}

}  // namespace
}  // namespace qv::app
