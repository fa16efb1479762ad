// The file search: a walk over folder descriptors, a literal fast path for ASCII text and ICU regular
// expressions under a step limit and a cancellation callback.
#include "FileService/SearchEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unicode/uregex.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

#include "FileService/IgnoreRules.h"
#include "FileService/detail/LineBreaks.h"
#include "core/Error.h"
#include "core/Text.h"
#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;
using domain::SearchMatch;
using domain::SearchProgress;
using domain::SearchScope;
namespace Progress = domain::SearchProgressCase;

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t findAscii(std::string_view text, std::string_view needle, bool isCaseSensitive) {
  if (isCaseSensitive) return text.find(needle);
  const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                 [](char a, char b) { return asciiLower(a) == b; });
  return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// What a match's columns count: bytes (ASCII text), UTF-16 units (regular expressions) or characters
// (the general literal matcher).
enum class Units { bytes, utf16, characters };

bool isContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The offset moved back onto the start of a character.
std::size_t characterStart(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && isContinuationByte(text[offset])) --offset;
  return offset;
}

// The byte offset at which `column` units of `text` end.
std::size_t byteOffset(std::string_view text, std::int64_t column, Units units) {
  if (column <= 0) return 0;
  switch (units) {
    case Units::bytes:
      return std::min(text.size(), static_cast<std::size_t>(column));
    case Units::characters:
      return qv::text::graphemePrefix(text, static_cast<std::size_t>(column)).size();
    case Units::utf16: {
      std::int32_t offset = 0;
      const auto length = static_cast<std::int32_t>(text.size());
      for (std::int64_t counted = 0; offset < length && counted < column;) {
        UChar32 point = 0;
        U8_NEXT(text.data(), offset, length, point);
        counted += point > 0xFFFF ? 2 : 1;
      }
      return static_cast<std::size_t>(offset);
    }
  }
  return 0;
}

// The units in the first `bytes` bytes of `text`.
std::int64_t columnOf(std::string_view text, std::size_t bytes, Units units) {
  const auto prefix = text.substr(0, bytes);
  switch (units) {
    case Units::bytes:
      return static_cast<std::int64_t>(prefix.size());
    case Units::characters:
      return static_cast<std::int64_t>(qv::text::graphemeCount(prefix));
    case Units::utf16: {
      std::int64_t counted = 0;
      std::int32_t offset = 0;
      const auto length = static_cast<std::int32_t>(prefix.size());
      while (offset < length) {
        UChar32 point = 0;
        U8_NEXT(prefix.data(), offset, length, point);
        counted += point > 0xFFFF ? 2 : 1;
      }
      return counted;
    }
  }
  return 0;
}

// A context line's first bytes.
std::string shortenedContext(std::string_view line) {
  if (line.size() <= SearchEngine::contextLineLimit) return std::string(line);
  return std::string(line.substr(0, characterStart(line, SearchEngine::contextLineLimit)));
}

// A long line cut to the match and what lies around it, with the columns counted in the cut text.
std::pair<std::string, domain::ColumnRange> shortenedLine(std::string_view line, domain::ColumnRange columns,
                                                          Units units) {
  constexpr std::size_t whole = SearchEngine::matchTextLimit + 2 * SearchEngine::textAroundMatch;
  if (line.size() <= whole) return {std::string(line), columns};
  const std::size_t start = characterStart(line, byteOffset(line, columns.lowerBound, units));
  std::size_t end = std::max(start, byteOffset(line, columns.upperBound, units));
  if (end - start > SearchEngine::matchTextLimit)
    end = characterStart(line, start + SearchEngine::matchTextLimit);
  const std::size_t from =
      characterStart(line, start > SearchEngine::textAroundMatch ? start - SearchEngine::textAroundMatch : 0);
  const std::size_t to = characterStart(line, std::min(line.size(), end + SearchEngine::textAroundMatch));
  const auto cut = line.substr(from, to - from);
  return {std::string(cut),
          domain::ColumnRange{columnOf(cut, start - from, units), columnOf(cut, end - from, units)}};
}

// The compiled pattern of one search.
class Matcher {
 public:
  static std::expected<Matcher, domain::SearchError> make(const domain::SearchQuery& query,
                                                          const SearchEngine::IsCancelled* isCancelled) {
    auto general = QV_TRY(domain::SearchPatternMatcher::make(query.pattern, query.isCaseSensitive));
    Matcher matcher(std::move(general), query.isCaseSensitive);
    if (const auto* literal = qv::as<domain::SearchPatternCase::literal>(query.pattern)) {
      matcher.needle_ = query.isCaseSensitive ? literal->text : qv::text::lower(literal->text);
      matcher.isLiteral_ = true;
      matcher.needleIsAscii_ = qv::text::isAscii(matcher.needle_);
      return matcher;
    }
    const auto& source = std::get<domain::SearchPatternCase::regularExpression>(query.pattern).pattern;
    const auto pattern = icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<std::int32_t>(source.size())));
    UErrorCode status = U_ZERO_ERROR;
    matcher.expression_.reset(uregex_open(pattern.getBuffer(), pattern.length(),
                                          query.isCaseSensitive ? 0 : UREGEX_CASE_INSENSITIVE, nullptr, &status));
    if (U_FAILURE(status)) return std::unexpected(domain::SearchErrorCase::invalidPattern{0});
    uregex_setTimeLimit(matcher.expression_.get(), SearchEngine::regularExpressionTimeLimit, &status);
    uregex_setMatchCallback(matcher.expression_.get(), &Matcher::keepMatching, isCancelled, &status);
    return matcher;
  }

  // What the columns of the last match count.
  Units lastUnits() const { return lastUnits_; }

  // An empty literal matches nothing.
  bool matchesNothing() const { return isLiteral_ && needle_.empty(); }

  // Whether the text can hold no match at all, decided cheaply for ASCII text and an ASCII needle.
  bool cannotMatch(std::string_view text) const {
    if (!isLiteral_) return false;
    if (needle_.empty()) return true;
    return needleIsAscii_ && qv::text::isAscii(text) && findAscii(text, needle_, isCaseSensitive_) == std::string_view::npos;
  }

  // Columns of the first match; none, also when the expression ran out of time (then `timedOut`).
  std::optional<domain::ColumnRange> firstMatch(std::string_view text, bool& timedOut) {
    if (isLiteral_) {
      if (needle_.empty()) return std::nullopt;
      if (needleIsAscii_ && qv::text::isAscii(text)) {
        lastUnits_ = Units::bytes;
        const auto at = findAscii(text, needle_, isCaseSensitive_);
        if (at == std::string_view::npos) return std::nullopt;
        return domain::ColumnRange{static_cast<std::int64_t>(at), static_cast<std::int64_t>(at + needle_.size())};
      }
      lastUnits_ = Units::characters;
      return general_.firstMatch(text);
    }
    lastUnits_ = Units::utf16;
    subject_ = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(expression_.get(), subject_.getBuffer(), subject_.length(), &status);
    const bool found = U_SUCCESS(status) && uregex_find(expression_.get(), 0, &status);
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STOPPED_BY_CALLER) timedOut = true;
    if (!found || U_FAILURE(status)) return std::nullopt;
    const auto start = uregex_start(expression_.get(), 0, &status);
    const auto end = uregex_end(expression_.get(), 0, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return domain::ColumnRange{start, end};
  }

 private:
  struct ExpressionCloser {
    void operator()(URegularExpression* expression) const { uregex_close(expression); }
  };

  Matcher(domain::SearchPatternMatcher general, bool isCaseSensitive)
      : general_(std::move(general)), isCaseSensitive_(isCaseSensitive) {}

  static UBool keepMatching(const void* context, int32_t) {
    const auto* isCancelled = static_cast<const SearchEngine::IsCancelled*>(context);
    return isCancelled == nullptr || !*isCancelled || !(*isCancelled)();
  }

  domain::SearchPatternMatcher general_;
  Units lastUnits_ = Units::bytes;
  bool isCaseSensitive_ = false;
  bool isLiteral_ = false;
  bool needleIsAscii_ = false;
  std::string needle_;
  std::unique_ptr<URegularExpression, ExpressionCloser> expression_;
  icu::UnicodeString subject_;
};

std::string extensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : qv::text::lower(name.substr(dot + 1));
}

class Walk {
 public:
  Walk(const domain::SearchQuery& query, const FileLocation& root, Matcher& matcher,
       const SearchEngine::MakePath& makePath, const SearchEngine::IsCancelled& isCancelled,
       const SearchEngine::OnProgress& onProgress)
      : query_(query), ignoreFiles_(root), matcher_(matcher), makePath_(makePath), isCancelled_(isCancelled),
        onProgress_(onProgress) {}

  // False once the search has ended (limit or cancellation).
  bool folder(int descriptor, std::vector<std::string>& components) {
    auto items = posix::listDirectory(descriptor);
    if (!items) return true;
    for (const auto& item : *items) {
      if (isCancelled_ && isCancelled_()) return false;
      components.push_back(item.name);
      bool isFolder = item.type == DT_DIR;
      if (item.type == DT_UNKNOWN) {
        auto status = posix::statAt(descriptor, item.name);
        isFolder = status && S_ISDIR(status->st_mode);
      }
      const bool goOn = isFolder ? enterFolder(descriptor, item.name, components) : file(descriptor, item.name, components);
      components.pop_back();
      if (!goOn) return false;
    }
    return true;
  }

  void finish() {
    onProgress_(Progress::scanned{files_});
    onProgress_(Progress::finished{matches_});
  }

 private:
  bool isSkipped(const std::string& name) const {
    return std::find(SearchEngine::skippedNames.begin(), SearchEngine::skippedNames.end(), name) !=
           SearchEngine::skippedNames.end();
  }

  // Reports one match; false when it reached the limit (and the limit was reported).
  bool report(SearchMatch match) {
    onProgress_(Progress::match{std::move(match)});
    ++matches_;
    if (matches_ >= query_.limit) {
      onProgress_(Progress::limitReached{matches_});
      return false;
    }
    return true;
  }

  std::optional<SearchMatch> nameMatch(const std::string& name, const std::vector<std::string>& components,
                                       bool isDirectory) {
    bool timedOut = false;
    auto columns = matcher_.firstMatch(name, timedOut);
    if (!columns) return std::nullopt;
    return SearchMatch{domain::MatchID{qv::Uuid::random()}, makePath_(components), 0, *columns, name, {}, {}, isDirectory};
  }

  bool enterFolder(int parent, const std::string& name, std::vector<std::string>& components) {
    if (query_.respectsIgnoreFiles && (isSkipped(name) || ignoreFiles_.isIgnored(components, true))) return true;
    if (query_.includesDirectories && query_.scope != SearchScope::contents) {
      if (auto match = nameMatch(name, components, true); match && !report(std::move(*match))) return false;
    }
    auto inner = posix::openBeneath(parent, name, O_RDONLY | O_DIRECTORY, 0, posix::Beneath::notFollowingLastLink);
    if (!inner) return true;
    return folder(inner->get(), components);
  }

  bool file(int parent, const std::string& name, const std::vector<std::string>& components) {
    if (query_.respectsIgnoreFiles && (isSkipped(name) || ignoreFiles_.isIgnored(components, false))) return true;
    ++files_;
    if (files_ % SearchEngine::progressEvery == 0) onProgress_(Progress::scanned{files_});
    if (!query_.fileExtensions.empty() && !query_.fileExtensions.contains(extensionOf(name))) return true;
    if (query_.scope != SearchScope::contents) {
      if (auto match = nameMatch(name, components, false); match && !report(std::move(*match))) return false;
    }
    if (query_.scope == SearchScope::names) return true;
    return contents(parent, name, components);
  }

  bool contents(int parent, const std::string& name, const std::vector<std::string>& components) {
    const std::int64_t limit = query_.limit - matches_;
    if (limit < 1 || matcher_.matchesNothing()) return true;
    // Links are followed here, but only beneath the root's descriptor; only regular files are read.
    auto descriptor = posix::openBeneath(parent, name, O_RDONLY | O_NONBLOCK);
    if (!descriptor) return true;
    auto status = posix::fstat(descriptor->get());
    if (!status || !S_ISREG(status->st_mode) || status->st_size > SearchEngine::contentByteLimit) return true;
    std::string bytes(static_cast<std::size_t>(status->st_size), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      auto count = posix::read(descriptor->get(), std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled,
                                                            bytes.size() - filled));
      if (!count) return true;
      if (*count == 0) break;
      filled += *count;
    }
    bytes.resize(filled);
    if (std::memchr(bytes.data(), 0, std::min<std::size_t>(bytes.size(), 1024)) != nullptr) return true;
    if (matcher_.cannotMatch(bytes)) return true;
    if (!qv::text::isValidUtf8(bytes)) return true;
    const auto lines = detail::splitLines(bytes, false);
    std::int64_t found = 0;
    bool timedOut = false;
    for (std::size_t index = 0; index < lines.size() && !timedOut; ++index) {
      if (isCancelled_ && isCancelled_()) return false;
      auto columns = matcher_.firstMatch(lines[index], timedOut);
      // The expression may have been stopped by the cancellation itself.
      if (timedOut && isCancelled_ && isCancelled_()) return false;
      if (!columns) continue;
      auto [lineText, lineColumns] = shortenedLine(lines[index], *columns, matcher_.lastUnits());
      SearchMatch match{domain::MatchID{qv::Uuid::random()},
                        makePath_(components),
                        static_cast<std::int64_t>(index + 1),
                        lineColumns,
                        std::move(lineText),
                        {},
                        {},
                        false};
      for (std::size_t before = index >= 2 ? index - 2 : 0; before < index; ++before)
        match.contextBefore.push_back(shortenedContext(lines[before]));
      for (std::size_t after = index + 1; after < std::min(index + 3, lines.size()); ++after)
        match.contextAfter.push_back(shortenedContext(lines[after]));
      if (!report(std::move(match))) return false;
      if (++found >= limit) break;
    }
    return true;
  }

  const domain::SearchQuery& query_;
  IgnoreFiles ignoreFiles_;
  Matcher& matcher_;
  const SearchEngine::MakePath& makePath_;
  const SearchEngine::IsCancelled& isCancelled_;
  const SearchEngine::OnProgress& onProgress_;
  std::int64_t files_ = 0;
  std::int64_t matches_ = 0;
};

}  // namespace

std::expected<void, domain::SearchError> SearchEngine::search(const domain::SearchQuery& query,
                                                              const FileLocation& root,
                                                              const std::optional<FileLocation>& start,
                                                              const MakePath& makePath, const IsCancelled& isCancelled,
                                                              const OnProgress& onProgress) const {
  auto matcher = QV_TRY(Matcher::make(query, &isCancelled));
  const FileLocation& first = start ? *start : root;
  Walk walk(query, root, matcher, makePath, isCancelled, onProgress);
  auto folder = first.open(O_RDONLY | O_DIRECTORY);
  if (!folder) {
    onProgress(Progress::finished{0});
    return {};
  }
  std::vector<std::string> components = first.components;
  if (walk.folder(folder->get(), components)) walk.finish();
  return {};
}

}  // namespace qv::files
