// Whether a program has drawn what was typed into it. A program that reads Return in the same read as
// the text before it may take the two for a paste and Return for a new line of it, so Return waits until
// the text shows: the end of its last line, looked for on the program's screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::terminal {

// How much of a typed text the screen must show: at most this many characters of the end of its last line.
inline constexpr std::size_t typedTailCharacters = 24;

// The end of a text's last line, spaces around it trimmed; empty for blank text.
std::string typedTail(std::string_view text);

// How often the rows show the text, also across rows the program wrapped it over, each row without the
// frame around an input box.
std::size_t typedCount(const std::vector<std::string>& rows, std::string_view typed);

}  // namespace qv::terminal
