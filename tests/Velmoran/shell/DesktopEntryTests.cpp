// The choice of the desktop shell: only a display that can be opened counts.
#include <gtest/gtest.h>

#include <map>

#include "Velmoran/shell/loader/DesktopShellModule.h"

namespace qv::app {
namespace {

TEST(DesktopEntry, OnlyADisplayThatCanBeOpenedCounts) {
  using Environment = std::map<std::string, std::string>;
  const std::pair<Environment, bool> cases[] = {
      {{}, false},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {{{"DISPLAY", ""}}, false},
      // No X server answers on this display.
      {{{"DISPLAY", ":97531"}}, false},
      {{{"DISPLAY", ":97531"}, {"QT_QPA_PLATFORM", "offscreen"}}, true},
      // Only the X11 platform is installed.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/tmp"}}, false},
  };
  for (const auto& [variables, reachable] : cases) {
    auto environment = [&variables](std::string_view name) -> std::optional<std::string> {
      auto found = variables.find(std::string(name));
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
    std::string described;
    for (const auto& [name, value] : variables) described += name + "=" + value + " ";
    EXPECT_EQ(displayReachable(environment), reachable) << described;
  }
}

}  // namespace
}  // namespace qv::app
