// The history file: saved a while after records or at a flush, capped at 200, damaged copies set aside,
// entry forms.
#include "NotificationService/EventHistory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <fstream>
#include <sstream>

#include "../support/Harness.h"
#include "../support/TemporaryFolder.h"
#include "NotificationTestSupport.h"
#include "core/Coder.h"

namespace qv::notifications {
namespace {

using concurrency::testing::drain;
using concurrency::testing::runToEnd;
namespace Kind = domain::EventKindCase;
namespace Subject = domain::EventSubjectCase;

using testing::epoch;
using testing::event;

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t storedEntries(const std::filesystem::path& file) {
  auto entries = qv::decodeText<std::vector<HistoryEntry>>(contents(file), qv::CodingContext::seconds());
  return entries ? entries->size() : 0;
}

// Saves wait here until the test lets them go.
struct HeldSaves {
  std::vector<concurrency::Waiter<bool>> waiting;

  EventHistory::Sleep sleep() {
    return [this](EventHistory::Duration, concurrency::CancelToken) -> concurrency::Async<bool> {
      auto executor = co_await asio::this_coro::executor;
      auto park = [this](concurrency::Waiter<bool> waiter) { waiting.push_back(std::move(waiter)); };
      co_return co_await concurrency::suspend<bool>(executor, std::move(park));
    };
  }
};

class EventHistoryTest : public ::testing::Test {
 protected:
  std::shared_ptr<EventHistory> history(EventHistory::Sleep sleep = {}) {
    return EventHistory::make(context_.get_executor(), JsonDocumentFile::make(location_, blocking_),
                              EventHistory::defaultSaveInterval, std::move(sleep));
  }

  asio::io_context context_;
  qv::test::TemporaryFolder folder_;
  std::filesystem::path location_ = folder_.path() / "data" / "event-history.json";
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "quorvantel.blocking-io", 2);
};

TEST_F(EventHistoryTest, KeepsTheNewest200InAPrivateFile) {
  auto first = history();
  EXPECT_TRUE(runToEnd(context_, first->allEntries()).empty());
  EXPECT_FALSE(std::filesystem::exists(location_));
  runToEnd(context_, first->record(event(Kind::approvalResolved{domain::ApprovalID(qv::Uuid::random())})));
  EXPECT_FALSE(std::filesystem::exists(location_));

  std::vector<domain::EventID> recorded;
  for (int index = 0; index < 201; ++index) {
    recorded.push_back(event(Kind::transferCompleted{}).id);
    runToEnd(context_, first->record(domain::DomainEvent{recorded.back(), Kind::transferCompleted{}, epoch,
                                                         Subject::none{}, std::nullopt}));
  }
  runToEnd(context_, first->flush());
  struct stat status {};
  ASSERT_EQ(::stat(location_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const auto reread = runToEnd(context_, history()->allEntries());
  ASSERT_EQ(reread.size(), 200u);
  EXPECT_EQ(reread.front().id, recorded.back().rawValue);
  EXPECT_EQ(reread.back().id, recorded[1].rawValue);
}

TEST_F(EventHistoryTest, ADamagedFileIsSetAsideAndNeverOverwritten) {
  std::filesystem::create_directories(location_.parent_path());
  for (const auto& damaged : {"not json", "{\"an\":\"object\"}"}) {
    std::ofstream(location_) << damaged;
    auto fresh = history();
    EXPECT_TRUE(runToEnd(context_, fresh->allEntries()).empty());
    runToEnd(context_,
             fresh->record(event(Kind::newDevicePaired{}, Subject::device{domain::DeviceID{"phone"}})));
    runToEnd(context_, fresh->flush());
    EXPECT_EQ(runToEnd(context_, history()->allEntries()).size(), 1u);
  }
  EXPECT_EQ(contents(location_.string() + ".damaged"), "not json");
  EXPECT_EQ(contents(location_.string() + ".damaged.2"), "{\"an\":\"object\"}");
}

// Records return before anything is written; one save an interval later writes all of them, and a flush
// writes at once what came after.
TEST_F(EventHistoryTest, RecordsAreSavedTogetherAfterTheIntervalOrAtAFlush) {
  HeldSaves saves;
  auto recording = history(saves.sleep());
  for (int index = 0; index < 3; ++index) runToEnd(context_, recording->record(event(Kind::transferCompleted{})));
  drain(context_);
  EXPECT_FALSE(std::filesystem::exists(location_));
  ASSERT_EQ(saves.waiting.size(), 1u);

  saves.waiting.front().resume(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (storedEntries(location_) != 3 && std::chrono::steady_clock::now() < deadline) {
    context_.restart();
    context_.run_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(storedEntries(location_), 3u);

  runToEnd(context_, recording->record(event(Kind::transferCompleted{})));
  runToEnd(context_, recording->flush());
  EXPECT_EQ(storedEntries(location_), 4u);
  EXPECT_EQ(saves.waiting.size(), 2u);
}

TEST(HistoryEntry, WritesExitCodesAndSubjectsOnlyWhereTheEventHasThem) {
  const auto process =
      domain::ManagedProcessID(qv::Uuid::parse("00000000-0000-0000-0000-000000000001").value());
  struct Case {
    domain::DomainEvent event;
    const char* tail;
  };
  const Case cases[] = {
      {event(Kind::commandFinished{0, {}}),
       R"("kind":"commandFinished","occurredAt":1700000000.0,"exitCode":0})"},
      {event(Kind::managedProcessCrashed{{std::nullopt, 9, epoch}}, Subject::managedProcess{process}),
       R"("kind":"managedProcessCrashed","occurredAt":1700000000.0,)"
       R"("subjectKey":"process:00000000-0000-0000-0000-000000000001"})"},
      {event(Kind::newDevicePaired{}), R"("kind":"newDevicePaired","occurredAt":1700000000.0})"},
  };
  for (const auto& c : cases) {
    const auto text = qv::encodeText(HistoryEntry::from(c.event), qv::CodingContext::seconds());
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->ends_with(c.tail)) << *text;
  }
  const auto unknown = qv::decodeText<HistoryEntry>(
      R"({"id":"00000000-0000-0000-0000-000000000001","kind":"somethingNew","occurredAt":1})",
      qv::CodingContext::seconds());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->kind, domain::EventKindDiscriminator::unknown);
}

}  // namespace
}  // namespace qv::notifications
