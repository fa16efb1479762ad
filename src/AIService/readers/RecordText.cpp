// The shared record helpers.
#include "AIService/readers/RecordText.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>

#include "AIService/detail/JSONMembers.h"
#include "AIService/readers/BackgroundTaskBook.h"
#include "AIService/detail/UnicodeScalars.h"
#include "core/Iso8601.h"
#include "core/Text.h"

namespace qv::ai {

using nlohmann::json;

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<RecordImage> imageOf(std::string_view base64, std::optional<std::string> mediaType) {
  auto bytes = lenientBase64(base64);
  if (!bytes || bytes->empty()) return std::nullopt;
  return RecordImage{std::move(*bytes), std::move(mediaType), std::nullopt};
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::string cutAt(std::string text, std::string_view marker) {
  if (auto at = text.find(marker); at != std::string::npos) text.resize(at);
  return text;
}

std::string removeAll(std::string text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

std::int64_t numberOr0(std::string_view piece) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  return error == std::errc() && end == piece.data() + piece.size() ? value : 0;
}

std::pair<std::int64_t, std::int64_t> hunkRange(std::string_view piece) {
  piece.remove_prefix(std::min<std::size_t>(1, piece.size()));
  std::vector<std::int64_t> numbers;
  while (!piece.empty()) {
    auto comma = piece.find(',');
    auto part = piece.substr(0, comma);
    if (!part.empty()) numbers.push_back(numberOr0(part));
    if (comma == std::string_view::npos) break;
    piece.remove_prefix(comma + 1);
  }
  return {numbers.empty() ? 0 : numbers[0], numbers.size() >= 2 ? numbers[1] : 1};
}

std::vector<std::string_view> splitAtSpaces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == ' ') {
      if (at > start) pieces.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return pieces;
}

bool isNumberScalar(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> lenientBase64(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    const int value = base64Value(c);
    if (value < 0) continue;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      bytes.push_back(static_cast<std::uint8_t>(group >> 16));
      bytes.push_back(static_cast<std::uint8_t>(group >> 8));
      bytes.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;
  if (count == 2) bytes.push_back(static_cast<std::uint8_t>(group >> 4));
  if (count == 3) {
    bytes.push_back(static_cast<std::uint8_t>(group >> 10));
    bytes.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return bytes;
}

namespace RecordImageFrom {

std::optional<RecordImage> inlineData(const json& part) {
  const auto* inline_ = RecordJSON::object(part, "inlineData");
  if (inline_ == nullptr) return std::nullopt;
  auto mimeType = RecordJSON::text(*inline_, "mimeType");
  auto data = RecordJSON::text(*inline_, "data");
  if (!mimeType || !startsWith(*mimeType, "image/") || !data) return std::nullopt;
  return imageOf(*data, std::move(mimeType));
}

std::optional<RecordImage> dataURL(std::string_view text) {
  if (!startsWith(text, "data:image/")) return std::nullopt;
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto header = text.substr(5, comma - 5);
  constexpr std::string_view suffix = ";base64";
  if (!header.ends_with(suffix)) return std::nullopt;
  header.remove_suffix(suffix.size());
  return imageOf(text.substr(comma + 1), std::string(header));
}

std::optional<RecordImage> imageBlock(const json& block) {
  if (RecordJSON::text(block, "type") != "image") return std::nullopt;
  const auto* source = RecordJSON::object(block, "source");
  if (source == nullptr || RecordJSON::text(*source, "type") != "base64") return std::nullopt;
  auto data = RecordJSON::text(*source, "data");
  if (!data) return std::nullopt;
  return imageOf(*data, RecordJSON::text(*source, "media_type"));
}

}  // namespace RecordImageFrom

bool isImagePath(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const auto extension = text::lower(path.substr(dot + 1));
  static constexpr std::array<std::string_view, 6> known = {"png", "jpg", "jpeg", "gif", "heic", "webp"};
  return std::ranges::find(known, extension) != known.end();
}

namespace ImagePathFinder {

namespace {
bool isQuote(char32_t c) {
  switch (c) {
    case U'"': case U'\'': case U'`': case U'<': case U'>': case U'\u00AB': case U'\u00BB':
    case U'\u201C': case U'\u201D': case U'*': case U'_':
      return true;
    default:
      return false;
  }
}
bool isPunctuation(char32_t c) {
  return c == U'.' || c == U',' || c == U';' || c == U':' || c == U'!' || c == U'?';
}

// The token's scalars with their byte offsets.
std::string_view trimmedToken(std::string_view token) {
  std::vector<std::pair<char32_t, std::string_view>> scalars;
  detail::forEachScalar(token, [&](char32_t c, std::string_view piece) {
    scalars.emplace_back(c, piece);
    return true;
  });
  std::size_t first = 0, last = scalars.size();
  while (first < last && isQuote(scalars[first].first)) ++first;
  while (last > first && (isQuote(scalars[last - 1].first) || isPunctuation(scalars[last - 1].first))) --last;
  if (first == last) return {};
  const auto begin = static_cast<std::size_t>(scalars[first].second.data() - token.data());
  const auto end = static_cast<std::size_t>(scalars[last - 1].second.data() - token.data()) + scalars[last - 1].second.size();
  return token.substr(begin, end - begin);
}
}  // namespace

std::vector<std::string> paths(std::string_view text) {
  std::vector<std::string> found;
  if (text.find('.') == std::string_view::npos) return found;
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  detail::forEachScalar(text, [&](char32_t c, std::string_view piece) {
    const auto at = static_cast<std::size_t>(piece.data() - text.data());
    if (u_isUWhiteSpace(static_cast<UChar32>(c)) || c == U'(' || c == U')' || c == U'[' || c == U']') {
      if (at > start) tokens.push_back(text.substr(start, at - start));
      start = at + piece.size();
    }
    return true;
  });
  if (start < text.size()) tokens.push_back(text.substr(start));
  for (auto token : tokens) {
    auto candidate = trimmedToken(token);
    if (text::graphemeCount(candidate) < 5 || candidate.find("://") != std::string_view::npos ||
        startsWith(candidate, "data:") || !isImagePath(candidate))
      continue;
    if (std::ranges::find(found, candidate) != found.end()) continue;
    found.emplace_back(candidate);
    if (found.size() == pathLimit) break;
  }
  return found;
}

std::optional<std::string> resolve(std::string_view path, const std::optional<std::string>& base,
                                   std::string_view home) {
  std::string joined;
  if (startsWith(path, "/")) {
    joined = path;
  } else if (startsWith(path, "~/")) {
    joined = std::string(home) + std::string(path.substr(1));
  } else {
    if (!base) return std::nullopt;
    joined = *base;
    if (!joined.ends_with('/')) joined += '/';
    joined += path;
  }
  return std::filesystem::path(joined).lexically_normal().string();
}

}  // namespace ImagePathFinder

domain::EntryID mixedEntryID(const qv::Uuid& uuid, std::int64_t part) {
  auto mixed = uuid;
  const auto value = static_cast<std::uint16_t>(static_cast<std::uint64_t>(part) + 1);
  mixed.bytes[14] ^= static_cast<std::uint8_t>(value >> 8);
  mixed.bytes[15] ^= static_cast<std::uint8_t>(value & 0xFF);
  return domain::EntryID{mixed};
}

domain::EntryID recordEntryID(std::string_view id, std::int64_t index) {
  if (auto uuid = qv::Uuid::parse(id)) return mixedEntryID(*uuid, index);
  return hashedEntryID(id, index);
}

domain::EntryID hashedEntryID(std::string_view id, std::int64_t index) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const auto mix = [&](std::string_view bytes) {
    for (unsigned char byte : bytes) {
      hash ^= byte;
      hash *= 0x100000001b3ull;
    }
  };
  mix(id);
  mix("#");
  mix(std::to_string(index));
  qv::Uuid uuid;
  for (std::size_t at = 0; at < 8; ++at) {
    const auto byte = static_cast<std::uint8_t>(hash >> (8 * at));
    uuid.bytes[at] = byte;
    uuid.bytes[15 - at] = byte;
  }
  return domain::EntryID{uuid};
}

qv::Timestamp parseRecordDate(const std::optional<std::string>& text) {
  if (!text) return recordDistantPast;
  if (auto at = qv::parseIso8601(*text, qv::Iso8601Form::extendedWithFraction)) return *at;
  if (auto at = qv::parseIso8601(*text, qv::Iso8601Form::extended)) return *at;
  return recordDistantPast;
}

std::string cleanedShellOutput(std::string_view input) {
  std::string text = removeAll(removeAll(std::string(input), "<untrusted_context>"), "</untrusted_context>");
  if (auto at = text.find("Output: "); at != std::string::npos) text.erase(0, at + 8);
  std::string note;
  constexpr std::string_view exitMarker = "\nExit Code: ";
  if (auto at = text.find(exitMarker); at != std::string::npos) {
    std::string digits;
    detail::forEachScalar(std::string_view(text).substr(at + exitMarker.size()), [&](char32_t c, std::string_view piece) {
      if (!isNumberScalar(c)) return false;
      digits += piece;
      return true;
    });
    if (!digits.empty() && digits != "0") note = "Exit code " + digits;
  }
  for (std::string_view marker :
       {"\nError: (none)", "\nExit Code:", "\nSignal:", "\nBackground PIDs:", "\nProcess Group PGID:"})
    text = cutAt(std::move(text), marker);
  if (startsWith(text, "Process Group PGID:")) text.clear();
  text = text::trimSpacesAndNewlines(text);
  if (text == "(empty)") text.clear();
  if (note.empty()) return text;
  return text.empty() ? note : note + "\n" + text;
}

std::string summaryLine(std::string_view text) {
  auto pieces = nonEmptyPieces(text);
  std::string_view line = pieces.empty() ? text : pieces.front();
  if (text::graphemeCount(line) > 120) return text::graphemePrefix(line, 119) + "\u2026";
  return std::string(line);
}

std::vector<std::string> textLines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::optional<domain::FileChange::Hunk> replacementHunk(std::string_view removed, std::int64_t oldStart,
                                                        std::string_view added, std::int64_t newStart) {
  using Line = domain::FileChange::Line;
  auto oldLines = textLines(removed);
  auto newLines = textLines(added);
  if (oldLines.empty() && newLines.empty()) return std::nullopt;
  domain::FileChange::Hunk hunk{oldStart, static_cast<std::int64_t>(oldLines.size()), newStart,
                                static_cast<std::int64_t>(newLines.size()), {}};
  for (auto& line : oldLines) hunk.lines.push_back({Line::Kind::removed, std::move(line)});
  for (auto& line : newLines) hunk.lines.push_back({Line::Kind::added, std::move(line)});
  return hunk;
}

std::optional<domain::FileChange> fileChangeFromUnifiedDiff(std::string_view diff, std::string path, bool isNew) {
  using Line = domain::FileChange::Line;
  std::vector<domain::FileChange::Hunk> hunks;
  std::optional<domain::FileChange::Hunk> current;
  std::size_t start = 0;
  while (start <= diff.size()) {
    auto end = diff.find('\n', start);
    if (end == std::string_view::npos) end = diff.size();
    const auto line = diff.substr(start, end - start);
    start = end + 1;
    if (startsWith(line, "@@")) {
      if (current) hunks.push_back(std::move(*current));
      current.reset();
      auto pieces = splitAtSpaces(line);
      if (pieces.size() < 3) continue;
      auto [oldStart, oldCount] = hunkRange(pieces[1]);
      auto [newStart, newCount] = hunkRange(pieces[2]);
      current = domain::FileChange::Hunk{oldStart, oldCount, newStart, newCount, {}};
      continue;
    }
    if (!current || line.empty()) continue;
    const auto rest = std::string(line.substr(1));
    switch (line.front()) {
      case '+': current->lines.push_back({Line::Kind::added, rest}); break;
      case '-': current->lines.push_back({Line::Kind::removed, rest}); break;
      case ' ': current->lines.push_back({Line::Kind::context, rest}); break;
      default: break;
    }
  }
  if (current) hunks.push_back(std::move(*current));
  if (hunks.empty()) return std::nullopt;
  return domain::FileChange{std::move(path), isNew ? domain::FileChange::Operation::created
                                                   : domain::FileChange::Operation::edited,
                            std::move(hunks), false};
}

std::string joinedTexts(const json& parts, const std::function<std::optional<std::string>(const json&)>& pick) {
  std::string joined;
  bool first = true;
  for (const auto& part : parts) {
    auto piece = pick(part);
    if (!piece) continue;
    if (!first) joined += '\n';
    joined += *piece;
    first = false;
  }
  return joined;
}

std::string recordText(const json* content) {
  if (content == nullptr) return {};
  if (content->is_string()) return content->get<std::string>();
  if (!RecordJSON::isObjectArray(content)) return {};
  return joinedTexts(*content, [](const json& part) { return RecordJSON::text(part, "text"); });
}

json jsonObject(const json* value) {
  if (value == nullptr) return json::object();
  if (value->is_object()) return *value;
  if (value->is_string()) {
    if (auto parsed = jsonObject(value->get_ref<const std::string&>())) return std::move(*parsed);
  }
  return json::object();
}

std::optional<json> jsonObject(std::string_view text) {
  auto parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<json> decodedLine(std::string_view line) { return jsonObject(line); }

std::vector<std::string_view> nonEmptyPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    const bool split = at == text.size() || (text[at] == '\n' && (at == 0 || text[at - 1] != '\r'));
    if (!split) continue;
    if (at > start) pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return pieces;
}

std::string firstNonEmptyLine(std::string_view text) {
  auto pieces = nonEmptyPieces(text);
  return pieces.empty() ? std::string() : std::string(pieces.front());
}

namespace OpenCodeText {

std::string summary(const json& input) {
  for (const char* key : {"command", "filePath", "file_path", "path", "pattern", "query", "url"}) {
    if (auto value = RecordJSON::text(input, key)) return text::trimSpaces(firstNonEmptyLine(*value));
  }
  return {};
}

std::string outputText(std::string_view output) {
  const auto trimmed = text::trimSpacesAndNewlines(output);
  if (trimmed == "(no output)") return {};
  constexpr std::string_view opening = "<content>\n";
  const auto open = trimmed.find(opening);
  if (open == std::string::npos) return trimmed;
  const auto bodyStart = open + opening.size();
  const auto close = trimmed.rfind("</content>");
  if (close == std::string::npos || close < bodyStart) return trimmed;
  auto body = std::string_view(trimmed).substr(bodyStart, close - bodyStart);
  if (auto end = body.rfind("\n(End of file"); end != std::string_view::npos) body = body.substr(0, end);
  return text::trimSpacesAndNewlines(body);
}

std::string answerText(const json* answers, const std::vector<domain::ToolQuestionForm::Question>& questions) {
  if (answers == nullptr || !answers->is_array()) return {};
  std::vector<std::string> texts;
  for (const auto& inner : *answers) {
    if (!inner.is_array()) return {};
    std::string joined;
    for (const auto& piece : inner) {
      if (!piece.is_string()) return {};
      if (&piece != &inner.front()) joined += ", ";
      joined += piece.get<std::string>();
    }
    texts.push_back(std::move(joined));
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t at = 0; at < std::min(texts.size(), questions.size()); ++at)
    if (!texts[at].empty()) pairs.emplace_back(questions[at].text, texts[at]);
  if (pairs.empty()) return {};
  if (pairs.size() == 1) return pairs.front().second;
  std::string text;
  for (const auto& [question, answer] : pairs) {
    if (!text.empty()) text += '\n';
    text += question + ": " + answer;
  }
  return text;
}

}  // namespace OpenCodeText

struct RecordPattern::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

RecordPattern::RecordPattern(const char* expression) : compiled_(std::make_unique<Compiled>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  compiled_->pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0, where, status));
  if (U_FAILURE(status)) compiled_->pattern.reset();
}

RecordPattern::~RecordPattern() = default;

std::vector<std::vector<std::optional<std::string>>> RecordPattern::matches(std::string_view text) const {
  std::vector<std::vector<std::optional<std::string>>> found;
  if (!compiled_->pattern) return found;
  UErrorCode status = U_ZERO_ERROR;
  const auto subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
  while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
    std::vector<std::optional<std::string>> groups;
    for (std::int32_t group = 0; group <= matcher->groupCount(); ++group) {
      if (matcher->start(group, status) < 0) {
        groups.emplace_back();
        continue;
      }
      std::string value;
      matcher->group(group, status).toUTF8String(value);
      groups.emplace_back(std::move(value));
    }
    found.push_back(std::move(groups));
  }
  return found;
}

std::optional<std::string> RecordPattern::firstCapture(std::string_view text, int group) const {
  auto found = matches(text);
  if (found.empty() || static_cast<std::size_t>(group) >= found.front().size()) return std::nullopt;
  return found.front()[static_cast<std::size_t>(group)];
}

std::string RecordPattern::removingAll(std::string_view text) const {
  if (!compiled_->pattern) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const auto subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  matcher->replaceAll(icu::UnicodeString(), status).toUTF8String(out);
  return U_SUCCESS(status) ? out : std::string(text);
}

void forEachOwnedLine(const std::vector<std::string>& lines, std::optional<std::string>& owner,
                      const std::function<void(const json&, const std::optional<std::string>&)>& visit) {
  for (const auto& raw : lines) {
    auto line = decodedLine(raw);
    if (!line) continue;
    if (auto marker = BackgroundTaskBook::recordOwner(*line)) owner = marker->owner;
    else visit(*line, owner);
  }
}

void appendOwnedSection(std::vector<std::string>& lines, const std::string& owner, std::vector<std::string> owned) {
  if (owned.empty()) return;
  lines.push_back(json{{"type", recordOwnerMarkerType}, {"owner", owner}}.dump());
  std::ranges::move(owned, std::back_inserter(lines));
  lines.push_back(json{{"type", recordOwnerMarkerType}}.dump());
}

bool isInjectedContext(std::string_view text) {
  for (std::string_view prefix : {"<environment_context>", "<permissions instructions>", "<user_instructions>",
                                  "<collaboration_mode", "<session_context>", "<turn_aborted>"})
    if (text.starts_with(prefix)) return true;
  return false;
}

bool isPlainName(std::string_view key) {
  return !key.empty() && key.find('/') == std::string_view::npos && key != "." && key != "..";
}

void keepImages(RecordImages& images, const domain::EntryID& id, std::vector<RecordImage> found) {
  if (found.size() > ImagePathFinder::pathLimit) found.resize(ImagePathFinder::pathLimit);
  images[id] = std::move(found);
}

void appendEntry(std::vector<domain::TranscriptEntry>& entries, std::optional<domain::TranscriptEntry> entry) {
  if (entry) entries.push_back(std::move(*entry));
}

namespace RecordJSON {

const json* member(const json& object, const char* key) { return detail::member(object, key); }

std::optional<std::string> text(const json& object, const char* key) { return detail::stringMember(object, key); }

const json* object(const json& object, const char* key) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

const json* array(const json& object, const char* key) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_array() ? value : nullptr;
}

bool isTrue(const json& object, const char* key) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> integer(const json& object, const char* key) {
  const auto* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), INT64_MAX));
  return std::nullopt;
}

bool isObjectArray(const json* value) {
  if (value == nullptr || !value->is_array()) return false;
  return std::ranges::all_of(*value, [](const json& element) { return element.is_object(); });
}

}  // namespace RecordJSON

}  // namespace qv::ai
