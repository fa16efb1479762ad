// The screens of real interactive tools, as the adapters read them: a rendered terminal's rows as text,
// the screens recorded from the pinned tools (tests/support/ai-tools/record-screens, 80 by 40), and profiles
// written for those tools.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/ScriptPeer.h"
#include "TerminalService/KeyframeScreen.h"

namespace qv::test {

// The screen's rows as text, trailing spaces removed, joined with line feeds, down to the last row with
// text: what the recordings hold.
inline std::string screenText(const terminal::KeyframeScreen& screen) {
  std::string text;
  for (const auto& line : screen.contents().lines) {
    std::string row;
    if (line)
      for (const auto& cell : *line)
        if (cell.width > 0) row += cell.text.empty() ? std::string(" ") : cell.text;
    while (!row.empty() && row.back() == ' ') row.pop_back();
    text += row + "\n";
  }
  // Rows below the last drawn one are not part of what the tool shows.
  while (text.ends_with("\n\n")) text.pop_back();
  return text;
}

// A recording under tests/domain/screens, byte for byte.
inline std::string recordedScreen(const std::string& name) {
  std::ifstream file(testSourceFolder() / "tests/domain/screens" / name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Profiles as an owner would write them: qwen's names its approval by the status line it shows while
// asking, gemini's by its question, whose tool name it captures.
inline const std::string qwenProfile =
    R"J({"formatVersion":1,"tool":"qwen","detect":{"command":"qwen"},"patterns":{"assistantMessage":"^✦",)J"
    R"J("approval":[{"match":"Waiting for user confirmation","replies":{"approve":"1","reject":"4"}}]}})J";
inline const std::string geminiProfile =
    R"J({"formatVersion":1,"tool":"gemini","detect":{"command":"gemini"},"patterns":{"assistantMessage":"^✦",)J"
    R"J("approval":[{"match":"Allow execution of \\[(\\w+)\\]\\?","captures":{"description":1},)J"
    R"J("replies":{"approve":"1","reject":"3"}}]}})J";

}  // namespace qv::test
