// Finds web links ("https://" and "http://" only) in terminal text, with the exact range each occupies.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/Url.h"

namespace qv::domain {

// A half-open range of byte offsets into the scanned text; both ends lie on character boundaries.
struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct FoundLink {
  // Percent-encoded where the raw text was not a valid URL.
  Url url;
  // From the first character of the scheme to the end of the link after trimming.
  TextRange range;

  friend bool operator==(const FoundLink&, const FoundLink&) = default;
};

namespace LinkScanner {

// The links in order of position; ranges never overlap.
std::vector<FoundLink> links(std::string_view text);
// From just after a scheme: up to the first white space or stopper, then back over trailing
// punctuation (a final ")" stays when the link holds a "(").
std::size_t linkEnd(std::size_t from, std::string_view text);
// The candidate as a URL, or its percent-encoded form as one; none when neither parses.
std::optional<Url> url(std::string_view candidate);

}  // namespace LinkScanner

}  // namespace qv::domain
