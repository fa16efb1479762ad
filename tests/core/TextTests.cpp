// Unicode helpers: canonical equality, graphemes, trimming, case mapping and collation.
#include <gtest/gtest.h>

#include <unordered_set>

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

TEST(Text, Trimming) {
  EXPECT_EQ(trimSpaces("  1.0\t"), "1.0");
  EXPECT_EQ(trimSpaces("\xC2\xA0\xE2\x80\x83x\xE3\x80\x80"), "x");  // no-break, em and ideographic spaces
  EXPECT_EQ(trimSpaces("\nx\n"), "\nx\n");                            // line breaks stay
  EXPECT_EQ(trimSpacesAndNewlines("\r\n x \n\t"), "x");
  EXPECT_EQ(trimSpaces(" \t "), "");
  EXPECT_TRUE(isBlank(" \n\t"));
  EXPECT_FALSE(isBlank(" a "));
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
