// The display probe (libxcb, without Qt) and the loading of the desktop shell's module.
#include "Velmoran/shell/loader/DesktopShellModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <filesystem>

#include "platform/posix/SystemCalls.h"
#include "platform/system/LateLibrary.h"

namespace qv::app {

namespace {

// libxcb, opened with the first display named: a start without one does not load it. Without it no
// display can be reached, and the agent runs without the desktop shell.
struct DisplayLibrary {
  decltype(&::xcb_connect) connect = nullptr;
  decltype(&::xcb_connection_has_error) connection_has_error = nullptr;
  decltype(&::xcb_disconnect) disconnect = nullptr;
  std::string failure;
};

const DisplayLibrary& displayLibrary() {
  static const DisplayLibrary library =
      platform::bindTable<DisplayLibrary>("libxcb.so.1", [](platform::LateLibrary& xcb, DisplayLibrary& table) {
        xcb.bind(table.connect, "xcb_connect");
        xcb.bind(table.connection_has_error, "xcb_connection_has_error");
        xcb.bind(table.disconnect, "xcb_disconnect");
      });
  return library;
}

std::optional<std::string> setValue(const platform::EnvironmentReading& environment, std::string_view name) {
  auto value = environment(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

bool displayReachable(const platform::EnvironmentReading& environment) {
  if (setValue(environment, "QT_QPA_PLATFORM")) return true;
  // Qt's X11 platform is the one installed; a Wayland desktop serves it through its X server.
  auto display = setValue(environment, "DISPLAY");
  if (!display) return false;
  const auto& xcb = displayLibrary();
  if (!xcb.failure.empty()) return false;
  xcb_connection_t* connection = xcb.connect(display->c_str(), nullptr);
  const bool connected = connection && xcb.connection_has_error(connection) == 0;
  if (connection) xcb.disconnect(connection);
  return connected;
}

std::string DesktopShellModule::besideExecutable(const std::string& agentExecutable) {
  return (std::filesystem::path(agentExecutable).parent_path() / fileName).string();
}

std::expected<DesktopShellModule::Entry*, std::string> DesktopShellModule::load(const std::string& agentExecutable) {
  const std::string path = besideExecutable(agentExecutable);
  // An absolute path: the loader never searches its library path for it.
  if (!std::filesystem::path(path).is_absolute()) return std::unexpected("the program's own path is not absolute");
  auto status = platform::posix::stat(path);
  if (!status || !S_ISREG(status->st_mode)) return std::unexpected("no module at " + path);
  // Code that runs inside the agent is no less trusted than its executable.
  if ((status->st_uid != ::geteuid() && status->st_uid != 0) || (status->st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(path + " may be changed by another user");
  // Every symbol bound now: a module that does not fit this executable fails here, not in the middle
  // of a run. It stays loaded until the process ends.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* reason = ::dlerror();
    return std::unexpected(reason ? std::string(reason) : path + " does not load");
  }
  void* entry = ::dlsym(module, entryName);
  if (!entry) return std::unexpected(path + " has no entry " + entryName);
  return reinterpret_cast<Entry*>(entry);
}

}  // namespace qv::app
