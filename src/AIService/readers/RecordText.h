// Pure helpers every conversation-record reader shares: images carried or named in a record, stable entry
// ids from a record's own ids, record dates, shell output and diff texts, and the loosely typed content
// values of JSON records. Included only by the readers' sources.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AIService/readers/ConversationRecord.h"
#include "core/Time.h"
#include "domain/FileChange.h"
#include "domain/Identifiers.h"
#include "domain/ToolBackgroundTask.h"

namespace qv::ai {

// A record's stand-in for a missing or unreadable time: the first instant of year 1.
inline constexpr qv::Timestamp recordDistantPast = qv::timestampFromMicroseconds(-62'135'769'600'000'000);

// Base64 that skips every character outside the alphabet (line breaks, padding, stray bytes); none when
// what is left ends in a single dangling character.
std::optional<std::vector<std::uint8_t>> lenientBase64(std::string_view text);

namespace RecordImageFrom {
// {"inlineData": {"mimeType": "image/…", "data": base64}}.
std::optional<RecordImage> inlineData(const nlohmann::json& part);
// "data:image/png;base64,…".
std::optional<RecordImage> dataURL(std::string_view text);
// {"type": "image", "source": {"type": "base64", "media_type": …, "data": …}}.
std::optional<RecordImage> imageBlock(const nlohmann::json& block);
}  // namespace RecordImageFrom

namespace ImagePathFinder {
inline constexpr std::size_t pathLimit = 8;
// The image files a text names, in order, each once, at most eight.
std::vector<std::string> paths(std::string_view text);
// An absolute, standardised path: "/…" as it is, "~/…" under home, anything else under base (none
// without one).
std::optional<std::string> resolve(std::string_view path, const std::optional<std::string>& base,
                                   std::string_view home);
}  // namespace ImagePathFinder

// Whether the text after the last "." is, in any case, png, jpg, jpeg, gif, heic or webp.
bool isImagePath(std::string_view path);

// The index-th entry made from one record item: a UUID id with index + 1 mixed into its last two bytes,
// any other id through hashedEntryID.
domain::EntryID recordEntryID(std::string_view id, std::int64_t index);
// The FNV-1a 64-bit hash of "<id>#<index>", little-endian then big-endian.
domain::EntryID hashedEntryID(std::string_view id, std::int64_t index);
// The UUID with (part + 1) mixed into its last two bytes.
domain::EntryID mixedEntryID(const qv::Uuid& uuid, std::int64_t part);

// ISO 8601 in UTC with, then without, fractional seconds; otherwise the distant past.
qv::Timestamp parseRecordDate(const std::optional<std::string>& text);
// A shell tool's result without its trailer, with an "Exit code N" line first when N is not 0.
std::string cleanedShellOutput(std::string_view text);
// The first non-empty line, cut to 120 characters with an ellipsis.
std::string summaryLine(std::string_view text);
// The text's lines split at line feeds, without a last empty one; none for the empty text.
std::vector<std::string> textLines(std::string_view text);
// One hunk replacing the removed text's lines with the added text's; none when both are empty.
std::optional<domain::FileChange::Hunk> replacementHunk(std::string_view removed, std::int64_t oldStart,
                                                        std::string_view added, std::int64_t newStart);
// The hunks of a unified diff; none when it has no hunk.
std::optional<domain::FileChange> fileChangeFromUnifiedDiff(std::string_view diff, std::string path, bool isNew);

// The texts `pick` takes from the elements of an array, joined by line feeds; an element it gives none for
// is left out.
std::string joinedTexts(const nlohmann::json& parts, const std::function<std::optional<std::string>(const nlohmann::json&)>& pick);
// The text of a message content value: a text itself, or the "text" texts of an array of objects joined
// by line feeds; otherwise empty.
std::string recordText(const nlohmann::json* content);
// An object, or a text holding the JSON of one; otherwise an empty object.
nlohmann::json jsonObject(const nlohmann::json* value);
// The object a JSON text holds; none for anything else.
std::optional<nlohmann::json> jsonObject(std::string_view text);
// A line parsed as a JSON object; none when it does not decode or is no object.
std::optional<nlohmann::json> decodedLine(std::string_view line);

// The text split at line feeds as user-perceived characters ("\r\n" does not split), empty pieces dropped.
std::vector<std::string_view> nonEmptyPieces(std::string_view text);
// The first line of the text that is not empty; the empty text when none.
std::string firstNonEmptyLine(std::string_view text);

namespace OpenCodeText {
// The first of "command", "filePath", "file_path", "path", "pattern", "query", "url" holding a text: its
// first non-empty line, trimmed of spaces.
std::string summary(const nlohmann::json& input);
// A tool's text output, unwrapped from a "<content>" block and its "(End of file" trailer.
std::string outputText(std::string_view output);
// The answers (lists of texts per question) as one text.
std::string answerText(const nlohmann::json* answers, const std::vector<domain::ToolQuestionForm::Question>& questions);
}  // namespace OpenCodeText

// A regular expression (ICU syntax) compiled once; a pattern that does not compile matches nothing.
class RecordPattern {
 public:
  explicit RecordPattern(const char* expression);
  ~RecordPattern();
  RecordPattern(const RecordPattern&) = delete;
  RecordPattern& operator=(const RecordPattern&) = delete;

  // Group `group` of the first match.
  std::optional<std::string> firstCapture(std::string_view text, int group = 1) const;
  // The groups (0 the whole match; none for a group that took no part) of every match, in order.
  std::vector<std::vector<std::optional<std::string>>> matches(std::string_view text) const;
  // The text with every match removed.
  std::string removingAll(std::string_view text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

// Visits the lines of a batch that decode as JSON objects, each with the subagent the owner markers before
// it name (none for the main conversation's lines); the markers are not visited. `owner` carries the
// markers' state from one batch to the next.
void forEachOwnedLine(const std::vector<std::string>& lines, std::optional<std::string>& owner,
                      const std::function<void(const nlohmann::json&, const std::optional<std::string>&)>& visit);
// The lines of a subagent's record, framed by owner markers, after those already in `lines`.
void appendOwnedSection(std::vector<std::string>& lines, const std::string& owner, std::vector<std::string> owned);
// Context a tool writes into a conversation itself, which is not the user's words.
bool isInjectedContext(std::string_view text);
// A key usable as one path component: not empty, no "/", not "." or "..".
bool isPlainName(std::string_view key);
// The first eight images under the entry id, replacing what was there.
void keepImages(RecordImages& images, const domain::EntryID& id, std::vector<RecordImage> found);
void appendEntry(std::vector<domain::TranscriptEntry>& entries, std::optional<domain::TranscriptEntry> entry);

// JSON members where a value of another type counts as absent.
namespace RecordJSON {
const nlohmann::json* member(const nlohmann::json& object, const char* key);
std::optional<std::string> text(const nlohmann::json& object, const char* key);
// Null when absent or not an object/array.
const nlohmann::json* object(const nlohmann::json& object, const char* key);
const nlohmann::json* array(const nlohmann::json& object, const char* key);
bool isTrue(const nlohmann::json& object, const char* key);
std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key);
// An array all of whose elements are objects.
bool isObjectArray(const nlohmann::json* value);
}  // namespace RecordJSON

}  // namespace qv::ai
