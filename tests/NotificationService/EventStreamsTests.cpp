// Live event fan-out with its bound per subscription, and the repeat window as a table.
#include <gtest/gtest.h>

#include "NotificationService/EventStreams.h"
#include "NotificationService/RecentAnnouncements.h"
#include "NotificationTestSupport.h"

namespace qv::notifications {
namespace {

using namespace std::chrono_literals;
namespace Kind = domain::EventKindCase;
namespace Subject = domain::EventSubjectCase;

using testing::epoch;
using testing::event;
using testing::phone;
using testing::tablet;

const domain::EventSubject processA = Subject::managedProcess{domain::ManagedProcessID(qv::Uuid::random())};
const domain::EventSubject processB = Subject::managedProcess{domain::ManagedProcessID(qv::Uuid::random())};

// What the consumer has been given so far, and whether the stream has ended.
std::pair<std::vector<domain::EventID>, bool> taken(EventStreams::Stream& stream) {
  std::vector<domain::EventID> ids;
  while (auto next = stream.tryNext()) {
    if (!next->has_value()) return {ids, true};
    ids.push_back((*next)->id);
  }
  return {ids, false};
}

TEST(EventStreams, FansOutInOrderAndEndsAfterWhatWasBuffered) {
  EventStreams streams;
  EXPECT_TRUE(streams.publish(event(Kind::aiSessionFinished{}, processA)).empty());
  auto [first, firstToken] = streams.subscribe(phone);
  auto [second, secondToken] = streams.subscribe(phone);
  auto [other, otherToken] = streams.subscribe(tablet);
  const auto one = event(Kind::aiSessionFinished{}, processA);
  const auto two = event(Kind::transferCompleted{}, Subject::none{});
  EXPECT_EQ(streams.publish(one), (DeviceSet{phone, tablet}));
  EXPECT_EQ(streams.publish(two), (DeviceSet{phone, tablet}));

  streams.unsubscribe(firstToken);
  streams.unsubscribe(firstToken);
  EXPECT_EQ(streams.publish(event(Kind::newDevicePaired{}, Subject::none{})), (DeviceSet{phone, tablet}));
  EXPECT_EQ(taken(first), (std::pair{std::vector<domain::EventID>{one.id, two.id}, true}));
  EXPECT_EQ(taken(second).first.size(), 3u);

  streams.finish(phone);
  EXPECT_EQ(streams.subscribedDevices(), DeviceSet{tablet});
  EXPECT_TRUE(taken(second).second);
  EXPECT_FALSE(taken(other).second);
}

TEST(EventStreams, ASubscriberThatNeverReadsHoldsOnlyTheNewestEvents) {
  EventStreams streams;
  auto [stream, token] = streams.subscribe(phone);
  std::vector<domain::EventID> published;
  for (int index = 0; index < 1000; ++index) {
    published.push_back(event(Kind::transferCompleted{}, Subject::none{}).id);
    streams.publish(
        domain::DomainEvent{published.back(), Kind::transferCompleted{}, epoch, Subject::none{}, {}});
  }
  const auto [ids, ended] = taken(stream);
  EXPECT_EQ(ids, std::vector<domain::EventID>(published.end() - EventStreams::bufferLimit, published.end()));
  EXPECT_FALSE(ended);
}

TEST(RecentAnnouncements, SuppressesRepeatsWithinTheWindowFromTheLastAnnouncement) {
  qv::ManualClock clock(epoch);
  RecentAnnouncements recent(60s, [&] { return clock.now(); });
  struct Step {
    domain::EventKind kind;
    domain::EventSubject subject;
    std::chrono::seconds after;
    bool force;
    bool announced;
  };
  const Kind::managedProcessCrashed crashed{};
  const Step steps[] = {
      {crashed, processA, 0s, false, true},
      {crashed, processA, 30s, false, false},
      {crashed, processB, 30s, false, true},
      {Kind::commandFinished{}, processA, 30s, false, true},
      {crashed, processA, 59s, false, false},
      {crashed, processA, 60s, false, true},
      {crashed, processA, 61s, true, true},
      {crashed, processA, 62s, false, false},
      {crashed, processA, -10s, false, false},
      {Kind::approvalResolved{}, processA, 62s, false, true},
      {Kind::approvalResolved{}, processA, 62s, false, true},
      {Kind::newDevicePaired{}, Subject::device{phone}, 62s, false, true},
      {Kind::newDevicePaired{}, Subject::device{phone}, 62s, false, true},
      {Kind::commandFinished{}, Subject::none{}, 62s, false, true},
      {Kind::commandFinished{}, Subject::none{}, 62s, false, true},
  };
  int index = 0;
  for (const auto& step : steps) {
    EXPECT_EQ(recent.shouldAnnounce(event(step.kind, step.subject), epoch + step.after, step.force),
              step.announced)
        << "step " << index++;
  }
  EXPECT_EQ(recent.count(), 3);
  EXPECT_TRUE(recent.shouldAnnounce(event(crashed, processB), epoch + 91s, false));
  EXPECT_EQ(recent.count(), 2) << "entries of 30 s are swept by an announcement at 91 s";
  clock.set(epoch + 200s);
  EXPECT_TRUE(recent.shouldAnnounce(event(crashed, processA), std::nullopt, false));
  EXPECT_EQ(recent.count(), 1);
}

}  // namespace
}  // namespace qv::notifications
