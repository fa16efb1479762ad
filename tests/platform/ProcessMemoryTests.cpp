// The process's allocator settings, seen through the page faults a stream of frame-sized buffers costs.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/system/ProcessMemory.h"

namespace qv::platform {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ownAllocator = false;
#else
constexpr bool ownAllocator = true;
#endif

// Minor page faults of the calling thread while it makes, fills and frees eight 64 KiB buffers at a time,
// as frames of a stream queue up and leave, `rounds` times after a first round.
long faultsOfFrameBuffers(int rounds) {
  auto round = [] {
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
    for (int index = 0; index < 8; ++index) {
      buffers.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(64 * 1024));
      std::memset(buffers.back().get(), index + 1, 64 * 1024);
    }
  };
  round();
  rusage before{};
  ::getrusage(RUSAGE_THREAD, &before);
  for (int index = 0; index < rounds; ++index) round();
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &after);
  return after.ru_minflt - before.ru_minflt;
}

TEST(ProcessMemory, FrameSizedBuffersFreedOneAfterAnotherReuseTheirPages) {
  if (!ownAllocator) GTEST_SKIP() << "the sanitizer's allocator replaces the one configured here";
  keepLargeBuffersOutOfTheHeap();
  long faults = -1;
  // A thread of its own, so the buffers come from a heap of the kind the agent's threads use.
  std::thread([&faults] { faults = faultsOfFrameBuffers(100); }).join();
  // Handing the pages back after every round costs 16 faults a round.
  EXPECT_LT(faults, 100);
}

}  // namespace
}  // namespace qv::platform
