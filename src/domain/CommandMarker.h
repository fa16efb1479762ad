// Shell integration without installing anything: a marked command line makes the shell print an
// OSC 777 end mark with the mark's identifier and the command's exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/Identifiers.h"
#include "domain/ResourceTerminal.h"

namespace qv::domain {

// The family of a shell executable, from its file name: sh-compatible shells are posix, fish is fish,
// everything else (csh, login names with a leading hyphen, other letter cases) is unknown.
ShellFamily shellFamily(std::string_view shellPath);

// The end of a marked command, as a terminal session reports it.
struct CommandMarkCompletion {
  TerminalSessionID session;
  CommandMark mark;
  std::int32_t exitCode = 0;

  friend bool operator==(const CommandMarkCompletion&, const CommandMarkCompletion&) = default;
};

namespace CommandMarker {

inline constexpr std::string_view oscCode = "777";
inline constexpr std::string_view channel = "quorvantel";
// The most characters of a command title.
inline constexpr std::size_t titleLimit = 120;

// Not for unknown shells, blank commands or commands sent to the background (a trailing "&").
bool canMark(std::string_view command, ShellFamily family);
// The trimmed command, the printf suffix that prints the end mark, and a line feed; none exactly when
// canMark is false.
std::optional<std::string> markedCommand(std::string_view command, std::string_view id, ShellFamily family);
// The identifier and exit code of an OSC payload ("777;quorvantel;<id>;<status>"); none for any
// other payload.
std::optional<std::pair<std::string, std::int32_t>> parse(std::string_view payload);
// The trimmed command, cut to 119 characters and "…" when it is longer than 120.
std::string title(std::string_view command);

}  // namespace CommandMarker

}  // namespace qv::domain
