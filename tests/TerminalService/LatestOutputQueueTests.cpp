// The paced subscriber's queue: joining per pull, capacity, tail cuts, keyframes and discards.
#include <gtest/gtest.h>

#include "TerminalService/LatestOutputQueue.h"

namespace qv::terminal {
namespace {

using domain::TerminalOutputChunk;
using domain::TerminalStreamElement;
namespace Element = domain::TerminalStreamElementCase;

const domain::TerminalSessionID session{qv::Uuid::random()};

TerminalStreamElement output(std::uint64_t sequence, std::string text, bool truncatedBefore = false) {
  return Element::output{TerminalOutputChunk{session, sequence, Bytes::fromText(text), truncatedBefore, false}};
}

TerminalStreamElement prompt() {
  return Element::secretPrompt{domain::SecretPrompt{"Password:"}};
}

const TerminalOutputChunk& chunkOf(const LatestOutputQueue::Taken& taken) {
  return *domain::chunk(taken.element);
}

TEST(LatestOutputQueueTest, JoinsAdjacentOutputWithinTheRoom) {
  LatestOutputQueue queue;
  EXPECT_FALSE(queue.take(100, false));
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) queue.append(output(sequence, std::string(100, 'a')));
  const auto first = queue.take(250, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(chunkOf(*first).bytes.size(), 200U);
  EXPECT_EQ(chunkOf(*first).sequence, 2U);
  EXPECT_FALSE(first->skipped);
  EXPECT_EQ(queue.outputBytes, 100);
  ASSERT_TRUE(queue.take(250, false));
  EXPECT_TRUE(queue.isEmpty());
  EXPECT_TRUE(queue.elements.empty());

  queue.append(output(4, std::string(10000, 'b')));
  EXPECT_EQ(chunkOf(*queue.take(500, false)).bytes.size(), 10000U);

  queue.append(output(5, "x"));
  queue.append(prompt());
  queue.append(output(6, "y"));
  EXPECT_EQ(chunkOf(*queue.take(100, false)).sequence, 5U);
  EXPECT_EQ(queue.take(100, false)->element, prompt());
  EXPECT_EQ(chunkOf(*queue.take(100, false)).sequence, 6U);
}

TEST(LatestOutputQueueTest, CutsToATailThatStartsAtALine) {
  struct Case {
    std::string chunk;
    std::string kept;
  };
  const std::string head(10000 - 4096, 'h');
  const std::vector<Case> cases{
      {head + std::string(4092, 'a') + "\nxyz", "xyz"},
      {head + std::string(4096, 'a'), std::string(4096, 'a')},
      {head + std::string(4095, 'a') + "\n", ""},
  };
  for (const auto& testCase : cases) {
    LatestOutputQueue queue;
    queue.append(output(1, testCase.chunk));
    queue.append(prompt());
    queue.truncateToTail(4096);
    EXPECT_EQ(queue.outputBytes, static_cast<std::int64_t>(testCase.kept.size()));
    EXPECT_TRUE(queue.truncationPending);
    const auto first = queue.take(1 << 20, false);
    if (testCase.kept.empty()) {
      EXPECT_EQ(first->element, prompt());
    } else {
      EXPECT_EQ(chunkOf(*first).bytes.asText(), testCase.kept);
      EXPECT_TRUE(chunkOf(*first).truncatedBefore);
    }
  }

  LatestOutputQueue queue;
  for (std::uint64_t sequence = 1; sequence <= 50; ++sequence) {
    queue.append(output(sequence, std::string(1000, 'a')));
    if (sequence == 25) queue.append(prompt());
  }
  // The prompt older than the tail survives the cut, in its place before the kept output.
  const auto cut = queue.take(1000, true);
  EXPECT_TRUE(cut->skipped);
  EXPECT_EQ(cut->element, prompt());
  const auto next = queue.take(1000, false);
  ASSERT_TRUE(next);
  EXPECT_EQ(chunkOf(*next).sequence, 50U);
  EXPECT_TRUE(chunkOf(*next).truncatedBefore);
  EXPECT_EQ(queue.outputBytes, 0);
  queue.append(output(60, "z"));
  EXPECT_FALSE(chunkOf(*queue.take(1000, false)).truncatedBefore);
  queue.append(output(61, "z"));
  EXPECT_FALSE(queue.take(10, true)->skipped);
}

TEST(LatestOutputQueueTest, CapacityKeyframesAndDiscards) {
  LatestOutputQueue queue;
  queue.append(output(1, std::string(2 << 20, 'a')));
  EXPECT_EQ(queue.outputBytes, 0);
  EXPECT_TRUE(queue.truncationPending);

  LatestOutputQueue bounded(1000, 100);
  for (std::uint64_t sequence = 1; sequence <= 5; ++sequence) bounded.append(output(sequence, std::string(300, 'a')));
  EXPECT_EQ(bounded.outputBytes, 900);
  EXPECT_EQ(chunkOf(*bounded.take(300, false)).sequence, 3U);

  // Prompts and link requests are bounded too: past the capacity the oldest go, once no output is left.
  LatestOutputQueue flooded;
  for (int index = 0; index < 300; ++index) flooded.append(prompt());
  EXPECT_EQ(flooded.elements.size(), 256U);
  EXPECT_TRUE(flooded.truncationPending);
  LatestOutputQueue mixed(8192, 4096);
  mixed.append(output(1, std::string(4000, 'a')));
  mixed.append(prompt());
  mixed.append(prompt());
  EXPECT_EQ(mixed.outputBytes, 0);
  EXPECT_EQ(mixed.elements.size(), 2U);

  LatestOutputQueue keyframed;
  keyframed.append(output(49, "old"));
  keyframed.append(prompt());
  keyframed.applyKeyframe(50);
  keyframed.append(output(50, "shown"));
  keyframed.append(output(51, "new"));
  EXPECT_EQ(keyframed.take(100, false)->element, prompt());
  EXPECT_EQ(chunkOf(*keyframed.take(100, false)).sequence, 51U);

  LatestOutputQueue discarding;
  discarding.append(output(7, "a"));
  discarding.discard(6);
  EXPECT_FALSE(discarding.truncationPending);
  discarding.discard(7);
  EXPECT_TRUE(discarding.truncationPending);
  EXPECT_TRUE(discarding.isEmpty());

  LatestOutputQueue marked;
  marked.append(output(1, "a", true));
  marked.take(100, false);
  marked.append(output(2, "b"));
  EXPECT_FALSE(chunkOf(*marked.take(100, false)).truncatedBefore);
  marked.append(output(3, "c"));
  marked.append(output(4, "d", true));
  EXPECT_TRUE(chunkOf(*marked.take(100, false)).truncatedBefore);
}

}  // namespace
}  // namespace qv::terminal
