// The terminal opener of hand-off scripts: which program opens a script with a display, a script run
// through a stand-in terminal emulator, and the path printed without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "Velmoran/app/SystemTerminalOpener.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

platform::EnvironmentReading reading(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

void executable(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
  ::chmod(file.c_str(), 0700);
}

TEST(SystemTerminalOpener, PrefersTheTerminalEmulatorThenXdgOpenAndNeedsADisplay) {
  test::TemporaryFolder folder;
  const auto both = folder.path() / "both";
  const auto opener = folder.path() / "opener";
  fs::create_directories(both);
  fs::create_directories(opener);
  for (const auto* name : {"x-terminal-emulator", "xdg-open"}) executable(both / name, "#!/bin/sh\n");
  executable(opener / "xdg-open", "#!/bin/sh\n");
  std::ofstream(folder.path() / "x-terminal-emulator") << "not executable";
  const fs::path script = "/run/user/1000/quorvantel-handoff/quorvantel-continue-1.command";
  using Launch = SystemTerminalOpener::Launch;
  const struct {
    std::map<std::string, std::string> environment;
    std::optional<Launch> launch;
  } cases[] = {
      {{{"DISPLAY", ":1"}, {"PATH", "relative:" + both.string()}},
       Launch{(both / "x-terminal-emulator").string(), {"x-terminal-emulator", "-e", script.string()}}},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"PATH", folder.path().string() + ":" + opener.string()}},
       Launch{(opener / "xdg-open").string(), {"xdg-open", script.string()}}},
      {{{"DISPLAY", ":1"}, {"PATH", folder.path().string()}}, std::nullopt},
      {{{"DISPLAY", ""}, {"PATH", both.string()}}, std::nullopt},
      {{{"PATH", both.string()}}, std::nullopt},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(SystemTerminalOpener::launch(script, reading(each.environment)), each.launch)
        << each.environment.at("PATH");
  }
}

TEST(SystemTerminalOpener, RunsTheScriptInTheEmulatorOrPrintsItsPath) {
  test::TemporaryFolder folder;
  qv::testing::BackgroundContext io;
  // The emulator's stand-in runs what follows its -e, as a real one does in its new window.
  executable(folder.path() / "x-terminal-emulator", "#!/bin/sh\n[ \"$1\" = -e ] || exit 2\nshift\nexec \"$@\"\n");
  const auto script = folder.path() / "quorvantel-continue-test.command";
  executable(script, "#!/bin/sh\ntouch \"$(dirname \"$0\")/continued\"\n");
  std::vector<std::string> printed;
  auto print = [&printed](const std::string& text) { printed.push_back(text); };

  SystemTerminalOpener withDisplay(reading({{"DISPLAY", ":1"}, {"PATH", folder.path().string()}}), print);
  io.await(withDisplay.open(script));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(folder.path() / "continued") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(folder.path() / "continued"));
  io.await(withDisplay.open(folder.path() / "missing.command"));
  EXPECT_TRUE(printed.empty());

  SystemTerminalOpener headless(reading({{"PATH", folder.path().string()}}), print);
  io.await(headless.open(folder.path() / "other.command"));
  ASSERT_EQ(printed.size(), 1U);
  EXPECT_EQ(printed[0], "To continue the AI session in a terminal of this computer, run: " +
                            (folder.path() / "other.command").string() + "\n");
}

}  // namespace
}  // namespace qv::app
