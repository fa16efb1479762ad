// Hand-off scripts given to a terminal window, or to the owner.
#include "Velmoran/app/SystemTerminalOpener.h"

#include <unistd.h>

#include <string_view>
#include <thread>

#include "platform/posix/SystemCalls.h"

extern char** environ;

namespace qv::app {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> setValue(const platform::EnvironmentReading& environment, std::string_view name) {
  auto value = environment(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The first executable file of that name in the PATH's folders; relative folders are skipped.
std::optional<fs::path> onPath(const platform::EnvironmentReading& environment, std::string_view name) {
  const auto path = setValue(environment, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    const auto folder = rest.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') {
      const auto candidate = fs::path(folder) / name;
      std::error_code ignored;
      if (fs::is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

SystemTerminalOpener::SystemTerminalOpener(platform::EnvironmentReading environment, Print print)
    : environment_(std::move(environment)), print_(std::move(print)) {}

std::optional<SystemTerminalOpener::Launch> SystemTerminalOpener::launch(const fs::path& script,
                                                                         const platform::EnvironmentReading& environment) {
  if (!setValue(environment, "DISPLAY") && !setValue(environment, "WAYLAND_DISPLAY")) return std::nullopt;
  if (auto emulator = onPath(environment, "x-terminal-emulator")) {
    return Launch{emulator->string(), {"x-terminal-emulator", "-e", script.string()}};
  }
  if (auto opener = onPath(environment, "xdg-open")) return Launch{opener->string(), {"xdg-open", script.string()}};
  return std::nullopt;
}

std::string SystemTerminalOpener::printedText(const fs::path& script) {
  return "To continue the AI session in a terminal of this computer, run: " + script.string() + "\n";
}

concurrency::Async<void> SystemTerminalOpener::open(fs::path script) {
  const auto started = launch(script, environment_);
  if (!started) {
    if (print_) print_(printedText(script));
    co_return;
  }
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  // The window lives on in a session of its own; its end is collected here so it leaves no zombie.
  const auto child = platform::posix::spawnDetached(started->executable, started->arguments, environment);
  if (!child) {
    if (print_) print_(printedText(script));
    co_return;
  }
  std::thread([child = *child] { (void)platform::posix::waitpid(child); }).detach();
}

}  // namespace qv::app
