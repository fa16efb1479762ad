// A regular expression of the screen readers, compiled once and matched over Unicode text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::domain::detail {

class ScreenPattern {
 public:
  struct Match {
    // The text before the match, the match itself and its capture groups (an unmatched group is empty).
    std::string before;
    std::string matched;
    std::vector<std::string> groups;
  };

  // `pattern` uses ICU's syntax; the readers' patterns are constants, so a pattern that fails to compile
  // is a programming error and aborts.
  explicit ScreenPattern(std::string_view pattern);
  ~ScreenPattern();
  ScreenPattern(const ScreenPattern&) = delete;
  ScreenPattern& operator=(const ScreenPattern&) = delete;

  // The first match anywhere in the text.
  std::optional<Match> find(std::string_view text) const;
  bool contains(std::string_view text) const { return find(text).has_value(); }
  // The match of the whole text, if the pattern matches all of it.
  std::optional<Match> matchWhole(std::string_view text) const;
  bool matchesWhole(std::string_view text) const { return matchWhole(text).has_value(); }
  // The match that begins at the start of the text, if any.
  std::optional<Match> matchAtStart(std::string_view text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace qv::domain::detail
