// The journal's text filter's search: whether an ASCII text holds a lower-case needle in any letter case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::agent {

// None when the text is not ASCII, where lower-casing other letters can make ASCII ones (the Kelvin
// sign's "k"): the caller then lowers it the long way. Allocates nothing: the filter runs it over every
// field of every record.
std::optional<bool> asciiContainsFolded(std::string_view text, std::string_view lowerNeedle);

// Finds, in stored JSON lines, the lines whose record may hold a needle, without decoding any. The
// needle is lower-case ASCII without the characters JSON escapes (control characters, quotes and
// backslashes), so a field holding it in some letter case puts it into the line's bytes, unless the
// line is not ASCII or writes a character as a "\u" or "\/" escape: such lines are always candidates.
class StoredLineSearch {
 public:
  // None when `lowerNeedle` is empty or not such a needle.
  static std::optional<StoredLineSearch> make(std::string lowerNeedle);

  // Appends the candidate lines of `text` to `lines`, in order, each once, without their line feeds.
  void candidateLines(std::string_view text, std::vector<std::string_view>& lines) const;

 private:
  explicit StoredLineSearch(std::string needle);
  bool holdsAt(std::string_view text, std::size_t at) const;

  std::string needle_;
  // Two bytes of the needle, the rarest in journal lines, that every position is tested for first.
  std::size_t firstOffset_ = 0;
  std::size_t secondOffset_ = 0;
};

}  // namespace qv::agent
