// Opens an AI session's hand-off script in a terminal window of this computer: with a display, in the
// system's terminal emulator (Debian's x-terminal-emulator alternative), else with xdg-open; without a
// display, the script's path is printed for the owner to run.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AIService/records/TerminalHandoff.h"
#include "platform/datafolder/DataFolder.h"

namespace qv::app {

class SystemTerminalOpener final : public ai::TerminalOpening {
 public:
  using Print = std::function<void(const std::string&)>;

  struct Launch {
    std::string executable;
    // Argument 0 included.
    std::vector<std::string> arguments;
    friend bool operator==(const Launch&, const Launch&) = default;
  };

  // `environment` gives the display and the PATH the openers are looked up on, read at each open.
  SystemTerminalOpener(platform::EnvironmentReading environment, Print print);

  // Returns once the opener is started, without waiting for the script; nothing is reported to the
  // caller. Where no window can be opened, the owner is told where the script is.
  concurrency::Async<void> open(std::filesystem::path script) override;

  // What runs the script, none without a display or without either opener on PATH.
  static std::optional<Launch> launch(const std::filesystem::path& script, const platform::EnvironmentReading& environment);
  static std::string printedText(const std::filesystem::path& script);

 private:
  platform::EnvironmentReading environment_;
  Print print_;
};

}  // namespace qv::app
