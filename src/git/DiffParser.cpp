// Hunk headers, numbered lines, the line limit and the file-level markers of a unified diff.
#include "git/DiffParser.h"

#include <openssl/evp.h>

#include <charconv>

#include "core/Text.h"
#include "git/detail/GitText.h"

namespace qv::git {

namespace {

struct Range {
  std::int64_t start = 0;
  std::int64_t count = 1;
};

std::optional<Range> range(std::string_view piece, char sign) {
  if (piece.empty() || piece.front() != sign) return std::nullopt;
  const auto parts = detail::splitDroppingEmpty(piece.substr(1), ',');
  if (parts.empty()) return std::nullopt;
  const auto start = detail::decimal(parts[0]);
  if (!start) return std::nullopt;
  std::int64_t count = 1;
  if (parts.size() > 1)
    if (auto read = detail::decimal(parts[1])) count = *read;
  return Range{*start, count};
}

std::optional<ParsedHunk> hunkHeader(std::string_view line) {
  const auto close = line.find("@@", 2);
  if (close == std::string_view::npos) return std::nullopt;
  const auto pieces = detail::splitDroppingEmpty(line.substr(2, close - 2), ' ');
  if (pieces.size() != 2) return std::nullopt;
  const auto old = range(pieces[0], '-');
  const auto now = range(pieces[1], '+');
  if (!old || !now) return std::nullopt;
  ParsedHunk hunk;
  hunk.oldStart = old->start;
  hunk.oldCount = old->count;
  hunk.newStart = now->start;
  hunk.newCount = now->count;
  std::string heading = text::trimSpaces(line.substr(close + 2));
  if (!heading.empty()) hunk.heading = std::move(heading);
  return hunk;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

ParsedDiff DiffParser::parse(std::string_view text) const {
  ParsedDiff diff;
  std::optional<ParsedHunk> hunk;
  std::int64_t oldCounter = 0;
  std::int64_t newCounter = 0;
  std::int64_t kept = 0;

  std::size_t start = 0;
  for (bool more = true; more;) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
      more = false;
    }
    std::string_view line = text.substr(start, end - start);
    if (more && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;

    if (startsWith(line, "@@")) {
      if (hunk) diff.hunks.push_back(std::move(*hunk));
      hunk = hunkHeader(line);
      if (hunk) {
        oldCounter = hunk->oldStart;
        newCounter = hunk->newStart;
      }
      continue;
    }
    if (!hunk) {
      if (startsWith(line, "Binary files ") || startsWith(line, "GIT binary patch")) {
        diff.isBinary = true;
      } else if (startsWith(line, "rename from ")) {
        diff.renamedFrom = std::string(line.substr(12));
      }
      continue;
    }
    if (!line.empty() && line.front() == '\\') {
      if (!hunk->lines.empty()) hunk->lines.back().isMissingNewline = true;
      continue;
    }
    if (kept >= lineLimit) {
      diff.isTruncated = true;
      diff.hunks.push_back(std::move(*hunk));
      return diff;
    }
    if (line.empty()) continue;
    ParsedDiffLine parsed;
    parsed.text = std::string(line.substr(1));
    switch (line.front()) {
      case ' ':
        parsed.kind = ParsedDiffLine::Kind::context;
        parsed.oldNumber = oldCounter++;
        parsed.newNumber = newCounter++;
        break;
      case '-':
        parsed.kind = ParsedDiffLine::Kind::removed;
        parsed.oldNumber = oldCounter++;
        break;
      case '+':
        parsed.kind = ParsedDiffLine::Kind::added;
        parsed.newNumber = newCounter++;
        break;
      default:
        diff.hunks.push_back(std::move(*hunk));
        hunk.reset();
        continue;
    }
    hunk->lines.push_back(std::move(parsed));
    ++kept;
  }
  if (hunk) diff.hunks.push_back(std::move(*hunk));
  return diff;
}

std::string DiffFingerprint::of(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int index = 0; index < length; ++index) {
    hex += digits[digest[index] >> 4];
    hex += digits[digest[index] & 0x0F];
  }
  return hex;
}

}  // namespace qv::git
