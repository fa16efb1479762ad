#include "platform/processes/ProcessTable.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>

namespace qv::platform {
namespace {

TEST(ProcessTable, StatLinesAreReadAfterTheLastParenthesis) {
  struct Case {
    std::string_view line;
    std::optional<ProcessRecord> expected;
  };
  const Case cases[] = {
      {"1234 (bash) S 1 1234 1234 34816 ...", ProcessRecord{1234, 1234, 1234}},
      {"77 (a) b) (c) R 5 60 61 0 -1", ProcessRecord{77, 60, 61}},
      {"9 (sp ace) Z 1 0 0", ProcessRecord{9, 0, 0}},
      {"12 (short) S 1", std::nullopt},
      {"x (bad) S 1 2 3", std::nullopt},
      {"no parenthesis", std::nullopt},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(parseProcessStat(testCase.line), testCase.expected) << testCase.line;
}

TEST(ProcessTable, FindsThisProcessWithItsGroupAndSession) {
  auto records = ProcfsProcessTable().currentUserProcesses();
  auto self = std::find_if(records.begin(), records.end(),
                           [](const auto& record) { return record.pid == ::getpid(); });
  ASSERT_NE(self, records.end());
  EXPECT_EQ(self->processGroup, ::getpgrp());
  EXPECT_EQ(self->session, ::getsid(0));
  EXPECT_TRUE(ProcfsProcessTable("/nonexistent").currentUserProcesses().empty());
}

}  // namespace
}  // namespace qv::platform
