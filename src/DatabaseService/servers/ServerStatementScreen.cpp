// The lexical statement screen of both server engines.
#include "DatabaseService/servers/ServerStatementScreen.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "core/Text.h"

namespace qv::databases::ServerStatementScreen {
namespace {

namespace Case = domain::DatabaseErrorCase;
using domain::DatabaseRejection;
using Scalars = std::vector<char32_t>;

constexpr std::array<std::string_view, 8> mysqlReads = {"SELECT", "WITH",    "TABLE",    "VALUES",
                                                        "SHOW",   "EXPLAIN", "DESCRIBE", "DESC"};
constexpr std::array<std::string_view, 6> postgresReads = {"SELECT", "WITH", "TABLE",
                                                           "VALUES", "SHOW", "EXPLAIN"};
constexpr std::array<std::string_view, 5> mysqlChanges = {"INSERT", "UPDATE", "DELETE", "REPLACE", "WITH"};
constexpr std::array<std::string_view, 5> postgresChanges = {"INSERT", "UPDATE", "DELETE", "MERGE", "WITH"};

bool isWhitespace(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}
bool isLetter(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}
bool isDigit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool isWordStart(char32_t c) {
  return c == '_' || isLetter(c);
}
bool isWordPart(char32_t c) {
  return isWordStart(c) || isDigit(c) || c == '$';
}

Scalars scalarsOf(std::string_view text) {
  Scalars scalars;
  scalars.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t offset = 0; offset < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    scalars.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return scalars;
}

std::string utf8Of(const Scalars& scalars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t index = from; index < to; ++index) {
    std::array<std::uint8_t, 4> buffer{};
    std::int32_t length = 0;
    // Every scalar here came from decoding (broken sequences became U+FFFD), so it always encodes.
    U8_APPEND_UNSAFE(buffer.data(), length, static_cast<UChar32>(scalars[index]));
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
  }
  return out;
}

// One pass of the scanner; `end` marks a scan that ran off the text inside a comment or quote.
class Scanner {
 public:
  Scanner(const Scalars& s, bool mysql) : s_(s), mysql_(mysql) {}

  std::expected<std::vector<std::string>, domain::DatabaseError> run() {
    const auto n = s_.size();
    while (i_ < n) {
      const char32_t c = s_[i_];
      if (isWhitespace(c)) {
        ++i_;
        continue;
      }
      if (startsLineComment()) {
        while (i_ < n && s_[i_] != '\n') ++i_;
        continue;
      }
      if (mysql_ && executableComment()) continue;
      if (at(0) == '/' && at(1) == '*') {
        skipBlockComment();
        continue;
      }
      if (mysql_ && c == '*' && at(1) == '/') {
        i_ += 2;
        continue;
      }
      if (afterSeparator_) return std::unexpected(Case::rejected{DatabaseRejection::multipleStatements});
      if (c == ';') {
        afterSeparator_ = true;
        ++i_;
        continue;
      }
      if (quoted()) continue;
      if (isWordStart(c)) {
        const auto start = i_;
        while (i_ < n && isWordPart(s_[i_])) ++i_;
        words_.push_back(qv::text::upper(utf8Of(s_, start, i_)));
        continue;
      }
      ++i_;
    }
    return std::move(words_);
  }

 private:
  char32_t at(std::size_t offset) const { return i_ + offset < s_.size() ? s_[i_ + offset] : 0; }

  bool startsLineComment() const {
    if (mysql_ && at(0) == '#') return true;
    if (at(0) != '-' || at(1) != '-') return false;
    return !mysql_ || i_ + 2 >= s_.size() || isWhitespace(s_[i_ + 2]);
  }

  // "/*!", "/*M!" and "/*+" with their version digits: what follows is statement text.
  bool executableComment() {
    if (at(0) != '/' || at(1) != '*') return false;
    std::size_t skip = 0;
    if (at(2) == '!' || at(2) == '+')
      skip = 3;
    else if (at(2) == 'M' && at(3) == '!')
      skip = 4;
    else
      return false;
    i_ += skip;
    while (i_ < s_.size() && s_[i_] < 0x80 && isDigit(s_[i_])) ++i_;
    return true;
  }

  void skipBlockComment() {
    int depth = 0;
    while (i_ < s_.size()) {
      if (at(0) == '/' && at(1) == '*' && (!mysql_ || depth == 0)) {
        ++depth;
        i_ += 2;
      } else if (at(0) == '*' && at(1) == '/') {
        --depth;
        i_ += 2;
        if (depth == 0) return;
      } else {
        ++i_;
      }
    }
  }

  // Skips past the closing quote; backslashes escape when `backslash`.
  void skipQuote(char32_t quote, bool backslash) {
    ++i_;
    while (i_ < s_.size()) {
      const char32_t c = s_[i_];
      if (backslash && c == '\\') {
        i_ += 2;
      } else if (c == quote && at(1) == quote) {
        i_ += 2;
      } else if (c == quote) {
        ++i_;
        return;
      } else {
        ++i_;
      }
    }
  }

  bool quoted() {
    const char32_t c = s_[i_];
    if (mysql_) {
      if (c == '\'' || c == '"')
        skipQuote(c, true);
      else if (c == '`')
        skipQuote(c, false);
      else
        return false;
      return true;
    }
    if (c == '\'' || c == '"') {
      skipQuote(c, false);
      return true;
    }
    if ((c == 'E' || c == 'e') && at(1) == '\'') {
      const bool standsAlone =
          i_ == 0 || !(isLetter(s_[i_ - 1]) || s_[i_ - 1] == '_' || isDigit(s_[i_ - 1]) || s_[i_ - 1] == '$');
      if (standsAlone) {
        ++i_;
        skipQuote('\'', true);
        return true;
      }
      return false;
    }
    if (c == '$') {
      const auto tagEnd = dollarTagEnd(s_, i_);
      if (!tagEnd) return false;
      const auto tagLength = *tagEnd - i_ + 1;
      const auto tagBegin = s_.begin() + static_cast<std::ptrdiff_t>(i_);
      const auto found = std::search(s_.begin() + static_cast<std::ptrdiff_t>(*tagEnd + 1), s_.end(),
                                     tagBegin, tagBegin + static_cast<std::ptrdiff_t>(tagLength));
      i_ = found == s_.end() ? s_.size() : static_cast<std::size_t>(found - s_.begin()) + tagLength;
      return true;
    }
    return false;
  }

  const Scalars& s_;
  bool mysql_;
  std::size_t i_ = 0;
  bool afterSeparator_ = false;
  std::vector<std::string> words_;
};

template <std::size_t N>
bool firstWordIn(const std::vector<std::string>& words, const std::array<std::string_view, N>& keywords) {
  return !words.empty() && std::find(keywords.begin(), keywords.end(), words.front()) != keywords.end();
}

}  // namespace

std::expected<std::vector<std::string>, domain::DatabaseError> words(std::string_view text, bool mysql) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(Case::failed{"the query text contains a NUL character"});
  const auto scalars = scalarsOf(text);
  return Scanner(scalars, mysql).run();
}

std::expected<void, domain::DatabaseError> requireRead(std::string_view text, bool mysql) {
  auto found = words(text, mysql);
  if (!found) return std::unexpected(found.error());
  const bool read = mysql ? firstWordIn(*found, mysqlReads) : firstWordIn(*found, postgresReads);
  if (!read) return std::unexpected(Case::rejected{DatabaseRejection::writes});
  return rejectFileOutput(*found, mysql);
}

std::expected<void, domain::DatabaseError> requireChange(std::string_view text, bool mysql) {
  auto found = words(text, mysql);
  if (!found) return std::unexpected(found.error());
  const bool change = mysql ? firstWordIn(*found, mysqlChanges) : firstWordIn(*found, postgresChanges);
  if (!change) return std::unexpected(Case::rejected{DatabaseRejection::notAChange});
  return rejectFileOutput(*found, mysql);
}

std::expected<void, domain::DatabaseError> rejectFileOutput(const std::vector<std::string>& words,
                                                            bool mysql) {
  if (!mysql) return {};
  for (std::size_t index = 0; index + 1 < words.size(); ++index)
    if (words[index] == "INTO" && (words[index + 1] == "OUTFILE" || words[index + 1] == "DUMPFILE"))
      return std::unexpected(Case::rejected{DatabaseRejection::otherFile});
  return {};
}

std::optional<std::size_t> dollarTagEnd(const std::vector<char32_t>& s, std::size_t at) {
  if (at + 1 >= s.size()) return std::nullopt;
  if (s[at + 1] == '$') return at + 1;
  if (!isWordStart(s[at + 1]) || at + 2 >= s.size()) return std::nullopt;
  for (std::size_t k = at + 2; k < s.size(); ++k) {
    if (s[k] == '$') return k;
    if (!(s[k] == '_' || isDigit(s[k]) || isLetter(s[k]))) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qv::databases::ServerStatementScreen
