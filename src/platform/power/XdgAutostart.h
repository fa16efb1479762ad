// The login item as an XDG autostart entry: a desktop file in the user's autostart folder that starts
// the agent's executable when the owner logs in.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/datafolder/DataFolder.h"

namespace qv::platform {

class XdgAutostart {
 public:
  static constexpr std::string_view entryName = "quorvantel-agent.desktop";

  // `folder` is the autostart folder; `executable` the agent to start (none: it cannot be found).
  XdgAutostart(std::filesystem::path folder, std::optional<std::filesystem::path> executable)
      : folder_(std::move(folder)), executable_(std::move(executable)) {}

  // $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) and this process's own executable.
  static std::optional<XdgAutostart> forCurrentUser(const EnvironmentReading& environment = processEnvironment);

  const std::optional<std::filesystem::path>& executable() const { return executable_; }
  std::filesystem::path entry() const { return folder_ / entryName; }
  // An entry that exists and is neither hidden nor switched off.
  bool isEnabled() const;
  std::error_code setEnabled(bool enabled) const;

  // The entry's text for an executable; the path is quoted as the desktop-entry format asks.
  static std::string entryText(const std::filesystem::path& executable);

 private:
  std::filesystem::path folder_;
  std::optional<std::filesystem::path> executable_;
};

}  // namespace qv::platform
