// The idle verdict from screen silence, with the system's thresholds of 20 s and 2 s.
#include <gtest/gtest.h>

#include "domain/IdleDetector.h"

namespace qv::domain {
namespace {

using namespace std::chrono_literals;
using Verdict = IdleDetector::Verdict;

TEST(IdleDetector, VerdictFromSilence) {
  const IdleDetector detector;
  const auto start = qv::timestampFromMicroseconds(1'000'000'000);
  const auto now = start + 60s;
  struct Case {
    std::optional<qv::Timestamp> lastChange;
    qv::Timestamp startedAt;
    bool running;
    bool recognized;
    Verdict verdict;
  };
  const std::vector<Case> cases = {
      {now - 19'900ms, start, true, false, Verdict::working},
      {now - 20s, start, true, false, Verdict::waiting},
      {now - 1'900ms, start, true, true, Verdict::working},
      {now - 2s, start, true, true, Verdict::waiting},
      {now, start, false, false, Verdict::ended},
      {now + 5s, start, false, true, Verdict::ended},
      {now + 5s, start, true, true, Verdict::working},
      {std::nullopt, now - 20s, true, false, Verdict::waiting},
      {std::nullopt, now - 1s, true, false, Verdict::working},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(index);
    const auto& item = cases[index];
    EXPECT_EQ(detector.verdict(item.lastChange, item.startedAt, now, item.running, item.recognized),
              item.verdict);
  }
  EXPECT_EQ(detector.deadline(start, false), start + 20s);
  EXPECT_EQ(detector.deadline(start, true), start + 2s);
}

}  // namespace
}  // namespace qv::domain
