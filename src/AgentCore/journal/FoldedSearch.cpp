// The folded search over ASCII texts and over stored journal lines.
#include "AgentCore/journal/FoldedSearch.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::agent {

namespace {

char foldedAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isLowerLetter(char c) {
  return c >= 'a' && c <= 'z';
}

// How common each byte a needle may hold is in journal lines (keys, identifiers, dates), commonest
// first; bytes not listed are rarer than all of these.
constexpr std::string_view commonestFirst = "e0c1r2o3s4t5a6n7u8d9ipvlbfhmwkgy./-_ xqjz";

constexpr std::array<std::uint8_t, 256> commonness = [] {
  std::array<std::uint8_t, 256> ranks{};
  for (std::size_t index = 0; index < commonestFirst.size(); ++index)
    ranks[static_cast<unsigned char>(commonestFirst[index])] = static_cast<std::uint8_t>(commonestFirst.size() - index);
  return ranks;
}();

// A byte that makes its line a candidate whatever the needle: part of a non-ASCII character, or a
// backslash opening an escape that may stand for a character the needle holds.
bool opensUnjudgeable(const char* at, const char* end) {
  if (static_cast<unsigned char>(*at) >= 0x80) return true;
  return *at == '\\' && at + 1 < end && (at[1] == 'u' || at[1] == '/');
}

}  // namespace

std::optional<bool> asciiContainsFolded(std::string_view text, std::string_view needle) {
  // Eight bytes at a time for the check.
  const char* const begin = text.data();
  std::uint64_t seen = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, begin + at, 8);
    seen |= word;
  }
  for (; at < text.size(); ++at) seen |= static_cast<unsigned char>(begin[at]);
  if (seen & 0x8080808080808080ULL) return std::nullopt;
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  // Fields are short: a byte-wise pass with the first letter's case bit set beats the C library's
  // search run twice, once for each case, from every near miss.
  const char first = needle.front();
  const char fold = isLowerLetter(first) ? 0x20 : 0;
  const std::size_t last = text.size() - needle.size();
  for (std::size_t start = 0; start <= last; ++start) {
    if (static_cast<char>(begin[start] | fold) != first) continue;
    std::size_t index = 1;
    while (index < needle.size() && foldedAscii(begin[start + index]) == needle[index]) ++index;
    if (index == needle.size()) return true;
  }
  return false;
}

std::optional<StoredLineSearch> StoredLineSearch::make(std::string lowerNeedle) {
  if (lowerNeedle.empty()) return std::nullopt;
  for (const unsigned char c : lowerNeedle)
    if (c >= 0x80 || c < 0x20 || c == 0x7F || c == '"' || c == '\\' || (c >= 'A' && c <= 'Z')) return std::nullopt;
  return StoredLineSearch(std::move(lowerNeedle));
}

StoredLineSearch::StoredLineSearch(std::string needle) : needle_(std::move(needle)) {
  auto rarer = [&](std::size_t left, std::size_t right) {
    return commonness[static_cast<unsigned char>(needle_[left])] < commonness[static_cast<unsigned char>(needle_[right])];
  };
  for (std::size_t index = 1; index < needle_.size(); ++index)
    if (rarer(index, firstOffset_)) firstOffset_ = index;
  secondOffset_ = firstOffset_;
  for (std::size_t index = 0; index < needle_.size(); ++index) {
    if (index == firstOffset_) continue;
    if (secondOffset_ == firstOffset_ || rarer(index, secondOffset_)) secondOffset_ = index;
  }
}

bool StoredLineSearch::holdsAt(std::string_view text, std::size_t at) const {
  if (at + needle_.size() > text.size()) return false;
  for (std::size_t index = 0; index < needle_.size(); ++index)
    if (foldedAscii(text[at + index]) != needle_[index]) return false;
  return true;
}

#if defined(__x86_64__)
namespace {

// What the vector scans need of a search and its text.
struct Scan {
  const char* begin;
  const char* end;
  std::size_t farthest;
  std::size_t firstOffset;
  std::size_t secondOffset;
  char firstByte;
  char secondByte;
};

// A vector of positions at a time: the two chosen needle bytes (a letter compared with its case bit
// set), and the bytes that make a line a candidate on their own (a set top bit, a backslash). `resolve`
// looks at a vector's flagged positions and says where the scan goes on. Returns where the byte-wise
// scan takes over.
template <class Resolve>
const char* scanSixteen(const Scan& scan, const char* at, Resolve resolve) {
  const __m128i firstWanted = _mm_set1_epi8(scan.firstByte);
  const __m128i secondWanted = _mm_set1_epi8(scan.secondByte);
  const __m128i firstFold = _mm_set1_epi8(isLowerLetter(scan.firstByte) ? 0x20 : 0);
  const __m128i secondFold = _mm_set1_epi8(isLowerLetter(scan.secondByte) ? 0x20 : 0);
  const __m128i backslash = _mm_set1_epi8('\\');
  while (static_cast<std::size_t>(scan.end - at) >= scan.farthest + 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + scan.firstOffset));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + scan.secondOffset));
    const __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(first, firstFold), firstWanted),
                                       _mm_cmpeq_epi8(_mm_or_si128(second, secondFold), secondWanted));
    const __m128i special = _mm_or_si128(here, _mm_cmpeq_epi8(here, backslash));
    const auto hits = static_cast<std::uint32_t>(_mm_movemask_epi8(pair));
    const auto specials = static_cast<std::uint32_t>(_mm_movemask_epi8(special));
    at = (hits | specials) ? resolve(at, hits, specials, 16) : at + 16;
  }
  return at;
}

template <class Resolve>
[[gnu::target("avx2")]] const char* scanThirtyTwo(const Scan& scan, const char* at, Resolve resolve) {
  const __m256i firstWanted = _mm256_set1_epi8(scan.firstByte);
  const __m256i secondWanted = _mm256_set1_epi8(scan.secondByte);
  const __m256i firstFold = _mm256_set1_epi8(isLowerLetter(scan.firstByte) ? 0x20 : 0);
  const __m256i secondFold = _mm256_set1_epi8(isLowerLetter(scan.secondByte) ? 0x20 : 0);
  const __m256i backslash = _mm256_set1_epi8('\\');
  while (static_cast<std::size_t>(scan.end - at) >= scan.farthest + 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + scan.firstOffset));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + scan.secondOffset));
    const __m256i pair = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(first, firstFold), firstWanted),
                                          _mm256_cmpeq_epi8(_mm256_or_si256(second, secondFold), secondWanted));
    const __m256i special = _mm256_or_si256(here, _mm256_cmpeq_epi8(here, backslash));
    const auto hits = static_cast<std::uint32_t>(_mm256_movemask_epi8(pair));
    const auto specials = static_cast<std::uint32_t>(_mm256_movemask_epi8(special));
    at = (hits | specials) ? resolve(at, hits, specials, 32) : at + 32;
  }
  return at;
}

const bool hasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace
#endif

void StoredLineSearch::candidateLines(std::string_view text, std::vector<std::string_view>& lines) const {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // Takes the line holding `at` and says where the scan goes on: after its line feed.
  auto take = [&](const char* at) {
    const auto* before = static_cast<const char*>(::memrchr(begin, '\n', static_cast<std::size_t>(at - begin)));
    const char* start = before ? before + 1 : begin;
    const auto* after = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char* stop = after ? after : end;
    lines.emplace_back(start, static_cast<std::size_t>(stop - start));
    return after ? after + 1 : end;
  };
  const char* at = begin;
#if defined(__x86_64__)
  // The flagged positions of one vector, first to last, until one makes its line a candidate.
  auto resolve = [&](const char* from, std::uint32_t hits, std::uint32_t specials, std::size_t width) {
    for (std::uint32_t pending = hits | specials; pending; pending &= pending - 1) {
      const int lane = __builtin_ctz(pending);
      const char* position = from + lane;
      const std::uint32_t bit = 1u << lane;
      if (((specials & bit) && opensUnjudgeable(position, end)) ||
          ((hits & bit) && holdsAt(text, static_cast<std::size_t>(position - begin))))
        return take(position);
    }
    return from + width;
  };
  const Scan scan{begin,        end,          std::max(firstOffset_, secondOffset_), firstOffset_, secondOffset_,
                  needle_[firstOffset_], needle_[secondOffset_]};
  at = hasAvx2 ? scanThirtyTwo(scan, at, resolve) : scanSixteen(scan, at, resolve);
#endif
  while (at < end) {
    if (opensUnjudgeable(at, end) || holdsAt(text, static_cast<std::size_t>(at - begin)))
      at = take(at);
    else
      ++at;
  }
}

}  // namespace qv::agent
