// Recognises a password prompt from the line discipline (canonical input, no echo) and takes its hint
// from the last meaningful line of recent output; it looks for no words.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::terminal::SecretPromptDetector {

inline constexpr std::chrono::milliseconds settleDelay{150};
inline constexpr std::size_t tailBytes = 2048;
inline constexpr std::size_t hintLength = 120;

// True when the terminal reads canonical input without echo; none when its attributes cannot be read.
std::optional<bool> isSecretInput(int descriptor);
// The last line of the output that holds more than spinner glyphs and blanks, cut to 120 characters;
// none when no line does.
std::optional<std::string> hint(std::span<const std::uint8_t> output);
std::string strippingEscapes(std::string_view text);
// Whether the text holds a character outside the spinner, progress and blank glyphs.
bool hasContent(std::string_view text);

}  // namespace qv::terminal::SecretPromptDetector
