// Unicode helpers: canonical equality, graphemes, trimming, case mapping and collation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Text.h"

namespace qv::text {
namespace {

const std::string precomposed = "caf\xC3\xA9";      // café with U+00E9
const std::string decomposed = "cafe\xCC\x81";      // café with e + U+0301

TEST(Text, CanonicalEqualityAndHash) {
  EXPECT_NE(precomposed, decomposed);
  EXPECT_TRUE(canonicalEqual(precomposed, decomposed));
  EXPECT_EQ(canonicalHash(precomposed), canonicalHash(decomposed));
  EXPECT_FALSE(canonicalEqual("Cafe", "cafe"));
  EXPECT_EQ(nfc(decomposed), precomposed);
  std::unordered_set<std::string, CanonicalHash, CanonicalEqual> set{precomposed};
  EXPECT_TRUE(set.contains(decomposed));
}

TEST(Text, Graphemes) {
  const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up with a skin tone
  EXPECT_EQ(graphemeCount(thumbs), 1u);
  EXPECT_EQ(graphemeCount(decomposed), 4u);
  EXPECT_EQ(graphemeCount("a\r\nb"), 3u);
  EXPECT_EQ(graphemePrefix(thumbs + "ab", 1), thumbs);
  EXPECT_EQ(graphemePrefix(decomposed, 4), decomposed);
  EXPECT_EQ(graphemePrefix(decomposed, 3), "caf");
  EXPECT_EQ(graphemePrefix("abc", 10), "abc");
}

// Cuts on threads that each make their first cut at the same moment, as notification payloads are cut on
// the io threads: each thread's break iterator is its own (the thread sanitizer build checks it).
TEST(Text, GraphemeCutsOnManyFreshThreadsAtOnce) {
  const std::string name = "Nightly \xC2\xB7 main \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> ready = 0;
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index) {
      threads.emplace_back([&] {
        ++ready;
        while (ready < 8) std::this_thread::yield();
        if (graphemePrefix(name, 9) != "Nightly \xC2\xB7" || graphemeCount(name) != 16) ++wrong;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Text, Trimming) {
  EXPECT_EQ(trimSpaces("  1.0\t"), "1.0");
  EXPECT_EQ(trimSpaces("\xC2\xA0\xE2\x80\x83x\xE3\x80\x80"), "x");  // no-break, em and ideographic spaces
  EXPECT_EQ(trimSpaces("\nx\n"), "\nx\n");                            // line breaks stay
  EXPECT_EQ(trimSpacesAndNewlines("\r\n x \n\t"), "x");
  EXPECT_EQ(trimSpaces(" \t "), "");
  EXPECT_TRUE(isBlank(" \n\t"));
  EXPECT_FALSE(isBlank(" a "));
}

// Strings made of pieces that decode on their own whatever follows them: white space and line breaks,
// characters, and ill-formed bytes (a lone trail byte only ever completes a piece into a character that
// is not white space). Trimming keeps exactly the pieces from the first kept one to the last.
TEST(Text, TrimmingLooksAtBothEndsAsTheDecoderReadsThem) {
  const std::vector<std::pair<std::string, bool>> pieces = {
      {" ", true},           {"\t", true},         {"\n", true},   {"\r", true},
      {"\xC2\x85", true},    {"\xC2\xA0", true},    {"\xE2\x80\xA8", true}, {"\xE3\x80\x80", true},
      {"a", false},          {"\xC3\xA9", false},   {"\xE4\xB8\xAD", false}, {"\xF0\x9F\x91\x8D", false},
      {"\x80", false},       {"\xC3", false},       {"\xE4\xB8", false}, {"\xED\xA0\x80", false},
      {"\xFF", false}};
  std::uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1'103'515'245u + 12'345u; };
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::size_t> chosen(next() % 9);
    for (auto& index : chosen) index = (next() >> 8) % pieces.size();
    std::string text;
    for (const auto index : chosen) text += pieces[index].first;
    const auto first = std::ranges::find_if(chosen, [&](std::size_t index) { return !pieces[index].second; });
    const auto last = std::find_if(chosen.rbegin(), chosen.rend(), [&](std::size_t index) { return !pieces[index].second; });
    std::string expected;
    if (first != chosen.end())
      for (auto at = first; at != last.base(); ++at) expected += pieces[*at].first;
    ASSERT_EQ(trimSpacesAndNewlines(text), expected) << ::testing::PrintToString(text);
  }
}

TEST(Text, CaseMappingAndCollation) {
  EXPECT_EQ(lower("HeLLo"), "hello");
  EXPECT_EQ(upper("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(compareLocalizedCaseInsensitive("safari", "Safari"), std::weak_ordering::equivalent);
  EXPECT_EQ(compareLocalizedCaseInsensitive("apple", "Banana"), std::weak_ordering::less);
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(isValidUtf8(precomposed));
  EXPECT_FALSE(isValidUtf8("a\xFF" "b"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));  // overlong
  EXPECT_EQ(sanitizeUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace qv::text
