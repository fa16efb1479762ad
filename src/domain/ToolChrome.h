// The chrome of an AI tool's screen: frames, key hints and mode footers, and the option that offers to
// type one's own answer, told apart from the tool's content.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::domain::ToolChrome {

// Empty, without any letter or number, or holding one of the tools' hint phrases.
bool isChrome(std::string_view line);
// A numbered option whose title offers to type one's own answer.
bool isWriteInOption(std::string_view line);
std::optional<std::string> lastContentLine(const std::vector<std::string>& lines);
// The text without its trailing chrome and write-in option lines; none when nothing remains.
std::optional<std::string> trimmingTrailer(std::string_view text);

}  // namespace qv::domain::ToolChrome
