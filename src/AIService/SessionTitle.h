// What the session service names a session that has no title yet, and how a failed tool start is reported.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "domain/AITool.h"
#include "domain/ProcessSnapshot.h"
#include "domain/TerminalError.h"

namespace qv::ai {

inline constexpr std::size_t sessionTitleLimit = 60;

// The first line of the trimmed task, cut to 60 characters with "…"; the tool's name without a task.
std::string sessionTitle(std::string_view task, const domain::AITool& tool);
// The reason a failed start is reported with. A failure that is no terminal failure is a system error
// with code 0 (`otherLaunchFailure`).
domain::LaunchFailureReason launchFailureReason(const domain::TerminalError& error);
domain::LaunchFailureReason otherLaunchFailure();

// Session titles from the titles tools give their terminals, and the short label of a session's folder.
struct SessionTitle {
  // The title without its leading decoration, its " - " parts of decoration and the tool's own name;
  // none when nothing else is left.
  static std::optional<std::string> fromTerminalTitle(std::string_view title, const domain::AITool& tool);
  // "~" for the home folder, else the folder's last component; none for no folder or "/".
  static std::optional<std::string> folderLabel(const std::optional<std::string>& folder, std::string_view home);
  // The display name, the id and the display name's first word, lower-cased.
  static std::set<std::string> toolNames(const domain::AITool& tool);
  // White space, an Other Symbol (emoji, dingbats, Braille spinners), "·", "•" or "*".
  static bool isDecoration(char32_t scalar);
  static bool hasContent(std::string_view text);
  static std::string droppingLeadingDecoration(std::string_view text);
};

}  // namespace qv::ai
