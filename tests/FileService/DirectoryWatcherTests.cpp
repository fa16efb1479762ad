// The throttle's decisions, and real inotify watches ending with their folder or their consumer.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "FileService/DirectoryWatcher.h"
#include "FileServiceFixture.h"
#include "support/Harness.h"

namespace qv::files::test {
namespace {

using namespace std::chrono_literals;
using Decision = ChangeThrottle::Decision;
using Kind = Decision::Kind;

TEST(ChangeThrottle, LeadingTickThenOneTrailingTickPerInterval) {
  ChangeThrottle throttle(300ms);
  const ChangeThrottle::Clock::time_point start{};
  EXPECT_EQ(throttle.decide(start), (Decision{Kind::tickNow, {}}));
  EXPECT_EQ(throttle.decide(start + 100ms), (Decision{Kind::scheduleTrailing, 200ms}));
  EXPECT_EQ(throttle.decide(start + 150ms), (Decision{Kind::nothing, {}})) << "covered by the pending tick";
  throttle.trailingFired(start + 300ms);
  EXPECT_EQ(throttle.decide(start + 350ms), (Decision{Kind::scheduleTrailing, 250ms}));
  throttle.trailingFired(start + 600ms);
  EXPECT_EQ(throttle.decide(start + 900ms), (Decision{Kind::tickNow, {}})) << "exactly one interval later: at once";
  EXPECT_EQ(throttle.decide(start + 1000ms), (Decision{Kind::scheduleTrailing, 200ms}));
}

class DirectoryWatcherTest : public FileServiceTest {
 protected:
  using Next = std::optional<DirectoryTick>;
  // The next element of `ticks`, waiting at most `limit`; none when nothing came in time.
  std::optional<Next> next(DirectoryWatcher::Ticks& ticks, std::chrono::milliseconds limit = 3000ms) {
    auto started = concurrency::testing::Started<Next>::on(context, ticks.next());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!started->done() && std::chrono::steady_clock::now() < deadline) context.run_one_for(10ms);
    if (!started->done()) return std::nullopt;
    return started->value();
  }
  asio::io_context context;
  std::shared_ptr<DirectoryWatcher> watcher = DirectoryWatcher::make(context.get_executor(), 300ms);
};

TEST_F(DirectoryWatcherTest, AMissingFolderEndsAtOnce) {
  auto ticks = watcher->watch(at({"absent"}));
  EXPECT_EQ(next(ticks), std::optional<Next>(Next()));
  EXPECT_EQ(watcher->activeCount(), 0u);
}

TEST_F(DirectoryWatcherTest, ChangesTickAndDeletingTheFolderEndsTheStream) {
  std::filesystem::create_directories(rootPath() / "watched");
  auto ticks = watcher->watch(at({"watched"}));
  context.poll();
  writeFile(rootPath() / "watched" / "new.txt", "x");
  EXPECT_EQ(next(ticks), std::optional<Next>(DirectoryTick{}));
  std::filesystem::rename(rootPath() / "watched", rootPath() / "renamed");
  EXPECT_EQ(next(ticks), std::optional<Next>(DirectoryTick{})) << "a rename is a change, not an end";
  std::filesystem::remove_all(rootPath() / "renamed");
  // Whatever trailing tick was pending, the stream ends.
  std::optional<Next> element;
  do element = next(ticks);
  while (element && element->has_value());
  EXPECT_EQ(element, std::optional<Next>(Next())) << "the stream ended";
  EXPECT_EQ(watcher->activeCount(), 0u);
}

TEST_F(DirectoryWatcherTest, DroppingTheStreamEndsTheWatch) {
  std::filesystem::create_directories(rootPath() / "a");
  {
    auto first = watcher->watch(at({"a"}));
    auto second = watcher->watch(at({"a"}));
    context.poll();
    EXPECT_EQ(watcher->activeCount(), 2u);
  }
  context.poll();
  EXPECT_EQ(watcher->activeCount(), 0u);
}

// The descriptors of this process that are inotify instances.
int inotifyInstances() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string() == "anon_inode:inotify") ++count;
  }
  return count;
}

// Every watch shares the watcher's one inotify instance (a user may hold only 128); two watches of one
// folder share its watch, and the one left keeps ticking when the other ends.
TEST_F(DirectoryWatcherTest, OneInotifyInstanceServesEveryWatch) {
  const int before = inotifyInstances();
  std::vector<DirectoryWatcher::Ticks> watches;
  for (int n = 0; n < 20; ++n) {
    std::filesystem::create_directories(rootPath() / ("f" + std::to_string(n)));
    watches.push_back(watcher->watch(at({"f" + std::to_string(n)})));
  }
  context.poll();
  EXPECT_EQ(inotifyInstances() - before, 1);
  writeFile(rootPath() / "f7" / "x", "x");
  writeFile(rootPath() / "f13" / "y", "y");
  EXPECT_EQ(next(watches[7]), std::optional<Next>(DirectoryTick{}));
  EXPECT_EQ(next(watches[13]), std::optional<Next>(DirectoryTick{}));
  // (A wait that timed out leaves its read pending: this stream is not read again.)
  EXPECT_EQ(next(watches[5], 300ms), std::nullopt) << "an unchanged folder stays quiet";

  {
    auto again = watcher->watch(at({"f3"}));
    context.poll();
  }
  context.poll();
  writeFile(rootPath() / "f3" / "z", "z");
  EXPECT_EQ(next(watches[3]), std::optional<Next>(DirectoryTick{}))
      << "the first watch of f3 outlives the second";
  watches.clear();
  context.poll();
  EXPECT_EQ(watcher->activeCount(), 0u);
  EXPECT_EQ(inotifyInstances() - before, 1) << "kept for later watches";
}

}  // namespace
}  // namespace qv::files::test
