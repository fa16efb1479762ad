// Routes web addresses that programs in a session want opened to the attached phone: a shim opener
// first in the session's PATH writes a private OSC 777 link request with the session's token into its
// terminal, and the session reads it back from the output.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "domain/Url.h"

namespace qv::terminal {

struct TerminalLinkShim {
  static constexpr std::string_view scriptName = "quorvantel-open";
  static constexpr std::string_view requestPrefix = "777;quorvantel-link;";
  static constexpr std::size_t addressLimit = 4000;
  // The opener of this computer, and what the shim falls back to.
  static constexpr std::string_view hostOpener = "/usr/bin/xdg-open";
  // What bash finds in PROMPT_COMMAND: reads the bash hook file once it exists. The text names the file
  // through QUORVANTEL_LINK_BIN, so it holds no path that would need quoting; the hook file matches this
  // exact text to take it out again.
  static constexpr std::string_view bashPromptCommand =
      R"([ -r "$QUORVANTEL_LINK_BIN/../bash/link-path.bash" ] && . "$QUORVANTEL_LINK_BIN/../bash/link-path.bash")";
  static constexpr std::string_view bashPromptFileName = "link-path.bash";

  std::filesystem::path directory;

  std::filesystem::path binDirectory() const { return directory / "bin"; }
  std::filesystem::path zshDirectory() const { return directory / "zsh"; }
  std::filesystem::path bashDirectory() const { return directory / "bash"; }

  // Writes the shim commands ("open", "xdg-open" and "quorvantel-open"), zsh's start file and bash's
  // prompt hook when their content differs, and resets their permissions.
  std::error_code install() const;
  // The session environment: the shim first in PATH, BROWSER, the token, zsh pointed at the shim and
  // bash's PROMPT_COMMAND at its hook (both put the shim first again after the shell's start files).
  std::map<std::string, std::string> environment(std::map<std::string, std::string> environment,
                                                 const std::string& token) const;

  static std::string script();
  static std::string zshStartFile();
  static std::string bashPromptFile();
  static std::error_code writeIfChanged(std::string_view text, const std::filesystem::path& file, bool executable);
  // 32 lower-case hexadecimal digits from the system's secure random source.
  static std::string makeToken();
  // The address of a link request carrying `token`, or none.
  static std::optional<domain::Url> linkRequest(std::string_view payload, std::string_view token);
  static std::optional<domain::Url> linkURL(std::string_view address);
  // Compares every byte whatever the first difference, so timing tells nothing about the token.
  static bool tokensMatch(std::string_view a, std::string_view b);
  // Starts this computer's opener on the address without waiting for it; failures are ignored.
  static void openOnHost(const domain::Url& address);
};

}  // namespace qv::terminal
