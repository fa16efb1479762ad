// Records of porcelain v2 status: headers, ordinary changes, renames, unmerged and untracked paths.
#include "git/StatusParser.h"

#include <charconv>
#include <limits>

#include "core/Text.h"
#include "git/detail/GitText.h"

namespace qv::git {

namespace {

// At the first `count` single spaces; fewer spaces give fewer pieces.
std::vector<std::string> splitAtSpaces(const std::string& record, std::size_t count) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (pieces.size() < count) {
    const auto space = record.find(' ', start);
    if (space == std::string::npos) break;
    pieces.push_back(record.substr(start, space - start));
    start = space + 1;
  }
  pieces.push_back(record.substr(start));
  return pieces;
}

std::vector<std::string> splitCollapsed(const std::string& record) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < record.size()) {
    const auto space = record.find(' ', start);
    const auto end = space == std::string::npos ? record.size() : space;
    if (end > start) pieces.push_back(record.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::optional<ParsedChangeKind> kindOf(char letter, const std::string& origin) {
  switch (letter) {
    case 'A':
      return ParsedChangeKindCase::added{};
    case 'M':
      return ParsedChangeKindCase::modified{};
    case 'D':
      return ParsedChangeKindCase::deleted{};
    case 'T':
      return ParsedChangeKindCase::typeChanged{};
    case 'R':
      return ParsedChangeKindCase::renamed{origin};
    case 'C':
      return ParsedChangeKindCase::copied{origin};
    default:
      return std::nullopt;
  }
}

void applyHeader(const std::string& record, ParsedStatus& status) {
  const auto pieces = splitCollapsed(record);
  if (pieces.size() < 3) return;
  const std::string& key = pieces[1];
  const std::string& value = pieces[2];
  if (key == "branch.oid") {
    status.head = value == "(initial)" ? std::nullopt : std::optional(value);
  } else if (key == "branch.head") {
    status.branch = value == "(detached)" ? std::nullopt : std::optional(value);
  } else if (key == "branch.upstream") {
    status.upstreamBranch = value;
  } else if (key == "branch.ab" && pieces.size() >= 4) {
    status.ahead = detail::decimal(std::string_view(pieces[2]).substr(1));
    auto behind = pieces[3].size() > 1 ? detail::decimal(std::string_view(pieces[3]).substr(1)) : std::nullopt;
    if (behind && *behind == std::numeric_limits<std::int64_t>::min()) behind = std::numeric_limits<std::int64_t>::max();
    status.behind = behind ? std::optional(*behind < 0 ? -*behind : *behind) : std::nullopt;
  }
}

}  // namespace

std::string StatusParseFailure::description() const {
  std::string text = "malformedEntry(\"";
  for (char c : malformedEntry) {
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        text += c;
    }
  }
  return text + "\")";
}

std::expected<ParsedStatus, StatusParseFailure> StatusParser::parse(std::span<const std::uint8_t> output) const {
  std::vector<std::string> records;
  const std::string_view bytes(reinterpret_cast<const char*>(output.data()), output.size());
  std::size_t start = 0;
  for (;;) {
    const auto end = bytes.find('\0', start);
    records.push_back(text::sanitizeUtf8(bytes.substr(start, end == std::string_view::npos ? bytes.npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  ParsedStatus status;
  for (std::size_t index = 0; index < records.size(); ++index) {
    const std::string& record = records[index];
    if (record.empty()) continue;
    switch (record.front()) {
      case '#':
        applyHeader(record, status);
        break;
      case '1':
      case '2': {
        const bool isRename = record.front() == '2';
        const auto pieces = splitAtSpaces(record, isRename ? 9 : 8);
        if (pieces.size() != (isRename ? 10u : 9u) || scalarCount(pieces[1]) != 2)
          return std::unexpected(StatusParseFailure{record});
        std::string origin;
        if (isRename) {
          std::size_t next = index + 1;
          while (next < records.size() && records[next].empty()) ++next;
          if (next >= records.size()) return std::unexpected(StatusParseFailure{record});
          origin = records[next];
          index = next;
        }
        const std::string& path = pieces.back();
        const bool isSubmodule = !isRename && !pieces[2].empty() && pieces[2].front() == 'S';
        // Letters beyond ASCII name no change.
        const char x = pieces[1].size() == 2 ? pieces[1][0] : '?';
        const char y = pieces[1].size() == 2 ? pieces[1][1] : '?';
        if (auto kind = kindOf(x, isRename ? origin : std::string()))
          status.staged.push_back(ParsedChange{path, *kind, isSubmodule});
        if (auto kind = kindOf(y, std::string())) status.unstaged.push_back(ParsedChange{path, *kind, isSubmodule});
        break;
      }
      case 'u': {
        const auto pieces = splitAtSpaces(record, 10);
        if (pieces.size() != 11u) return std::unexpected(StatusParseFailure{record});
        status.conflicted.push_back(pieces.back());
        break;
      }
      case '?': {
        // After the first two characters, whatever their width.
        std::size_t offset = 1;
        while (offset < record.size() && (static_cast<unsigned char>(record[offset]) & 0xC0) == 0x80) ++offset;
        if (offset < record.size()) ++offset;
        while (offset < record.size() && (static_cast<unsigned char>(record[offset]) & 0xC0) == 0x80) ++offset;
        if (offset >= record.size()) break;
        std::string path = record.substr(offset);
        const bool isDirectory = path.back() == '/';
        if (isDirectory) path.pop_back();
        if (path.empty()) break;
        status.untracked.push_back(ParsedUntracked{std::move(path), isDirectory});
        break;
      }
      default:
        break;
    }
  }
  return status;
}

}  // namespace qv::git
