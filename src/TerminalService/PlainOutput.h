// Raw terminal output as plain text lines for text matchers: escape sequences dropped, backspace and
// carriage return applied, nothing emulated.
#pragma once

#include <span>
#include <string>

namespace qv::terminal::PlainOutput {

std::string text(std::span<const std::uint8_t> output);

}  // namespace qv::terminal::PlainOutput
