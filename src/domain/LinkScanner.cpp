// Scanning terminal text for web links by characters, with stoppers and trailing punctuation.
#include "domain/LinkScanner.h"

#include <algorithm>
#include <array>
#include <string>

#include "domain/detail/TextScan.h"

namespace qv::domain::LinkScanner {
namespace {

constexpr std::array<std::string_view, 9> kStoppers = {"\"", "'", "<", ">", "`", "\u2502", "\u2503", "|", "\u00A0"};
constexpr std::array<std::string_view, 9> kTrailingPunctuation = {".", ",", ";", ":", "!", "?", ")", "]", "}"};

template <std::size_t N>
bool isOneOf(std::string_view character, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), character) != set.end();
}

// The index of the boundary at byte offset `offset`, or none when it is not a boundary.
std::optional<std::size_t> boundaryIndex(const std::vector<std::size_t>& boundaries, std::size_t offset) {
  const auto found = std::lower_bound(boundaries.begin(), boundaries.end(), offset);
  if (found == boundaries.end() || *found != offset) return std::nullopt;
  return static_cast<std::size_t>(found - boundaries.begin());
}

std::string_view characterAt(std::string_view text, const std::vector<std::size_t>& boundaries, std::size_t index) {
  return text.substr(boundaries[index], boundaries[index + 1] - boundaries[index]);
}

std::size_t linkEnd(std::size_t from, std::string_view text, const std::vector<std::size_t>& boundaries) {
  const auto startIndex = boundaryIndex(boundaries, from);
  if (!startIndex) return from;
  std::size_t end = *startIndex;
  while (end + 1 < boundaries.size()) {
    const auto character = characterAt(text, boundaries, end);
    if (detail::isWhiteOrNewline(character) || isOneOf(character, kStoppers)) break;
    ++end;
  }
  while (end > *startIndex) {
    const auto character = characterAt(text, boundaries, end - 1);
    if (!isOneOf(character, kTrailingPunctuation)) break;
    if (character == ")" && text.substr(from, boundaries[end] - from).find('(') != std::string_view::npos) break;
    --end;
  }
  return boundaries[end];
}

bool isAllowedInFragment(unsigned char byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
  return std::string_view("!$&'()*+,-./:;=?_~@#%").find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

std::size_t linkEnd(std::size_t from, std::string_view text) {
  return linkEnd(from, text, detail::graphemeBoundaries(text));
}

std::optional<Url> url(std::string_view candidate) {
  if (auto parsed = Url::parse(candidate)) return parsed;
  std::string encoded;
  constexpr std::string_view hex = "0123456789ABCDEF";
  for (char character : candidate) {
    const auto byte = static_cast<unsigned char>(character);
    if (isAllowedInFragment(byte)) {
      encoded += character;
    } else {
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0x0F];
    }
  }
  return Url::parse(encoded);
}

std::vector<FoundLink> links(std::string_view text) {
  std::vector<FoundLink> found;
  const auto boundaries = detail::graphemeBoundaries(text);
  std::size_t index = 0;
  while (index + 1 < boundaries.size()) {
    const auto position = boundaries[index];
    const auto rest = text.substr(position);
    std::size_t scheme = 0;
    if (rest.starts_with("https://")) scheme = 8;
    else if (rest.starts_with("http://")) scheme = 7;
    const auto bodyIndex = scheme ? boundaryIndex(boundaries, position + scheme) : std::nullopt;
    if (!bodyIndex || (index > 0 && detail::isLetterOrNumber(characterAt(text, boundaries, index - 1)))) {
      ++index;
      continue;
    }
    const auto end = linkEnd(position + scheme, text, boundaries);
    if (auto link = url(text.substr(position, end - position))) {
      const auto host = link->host();
      if (host && !host->empty()) found.push_back(FoundLink{std::move(*link), TextRange{position, end}});
    }
    index = *boundaryIndex(boundaries, end);
  }
  return found;
}

}  // namespace qv::domain::LinkScanner
