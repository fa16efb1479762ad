// Screen text made plain for the screen readers: escape sequences and control characters gone, lines
// overwritten by a carriage return reduced to their last version, and frames, bullets and cursors of a
// tool's interface trimmed off a line's ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::domain::PlainText {

// The text without escape sequences (CSI, OSC, DCS, SOS, PM, APC and two-character escapes) and without
// control characters other than tab, line feed and carriage return.
std::string stripEscapes(std::string_view text);
// Escapes stripped, CR LF turned into LF, and of each line only what follows its last carriage return.
std::string clean(std::string_view text);
// The non-empty lines of the cleaned text, each with its frame trimmed, in screen order.
std::vector<std::string> lines(std::string_view text);
// The line narrowed by the frame glyphs and white space at its ends. A leading run of hyphens that
// starts a word stays ("--force"), as do the asterisks that mark a field after a space ("Name *").
std::string_view trimFrame(std::string_view line);

// Whether a user-perceived character is one of the frame glyphs: rules, corners, blocks, cursors and bullets.
bool isFrameGlyph(std::string_view character);

}  // namespace qv::domain::PlainText
