// The journal's text filter's search: whether an ASCII text holds a lower-case needle in any letter case.
#pragma once

#include <optional>
#include <string_view>

namespace qv::agent {

// None when the text is not ASCII, where lower-casing other letters can make ASCII ones (the Kelvin
// sign's "k"): the caller then lowers it the long way. Allocates nothing: the filter runs it over every
// field of every record and over every stored line.
std::optional<bool> asciiContainsFolded(std::string_view text, std::string_view lowerNeedle);

}  // namespace qv::agent
