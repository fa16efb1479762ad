// Finds an AI command-line tool's executable over a search list and asks the tool for its version.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ai {

struct ToolLocator {
  // Folders searched in order.
  std::vector<std::string> searchPaths;

  // The default list: PATH's non-empty components as written, then the usual system folders, then
  // the per-user tool folders under `home`; each folder once, at its first place.
  static std::vector<std::string> defaultSearchPaths();
  static std::vector<std::string> searchList(std::optional<std::string_view> path, std::string_view home);
  static ToolLocator standard();

  // A command with "/" is a path, taken as it is when it names an executable file; a name is looked
  // for in each folder in order. The candidate's own path is given, links unresolved.
  std::optional<std::string> locate(std::string_view command) const;
  // An existing file (links followed) that is not a folder and that this user may execute.
  static bool isExecutableFile(const std::string& path);

  // Runs the executable with its input from /dev/null and both outputs on one pipe, reads at most the
  // first 4096 bytes of what it prints and gives the first non-blank line, trimmed. A probe whose output
  // is still open after `limit` is killed. The exit status does not matter. Blocking, and the child is
  // always reaped: run it on a blocking executor.
  static std::optional<std::string> version(const std::string& executable,
                                            const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds limit = std::chrono::seconds(2));
};

}  // namespace qv::ai
