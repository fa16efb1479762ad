// Writing, reading and removing the autostart entry.
#include "platform/power/XdgAutostart.h"

#include <unistd.h>

#include <string_view>

namespace qv::platform {

std::optional<XdgAutostart> XdgAutostart::forCurrentUser(const EnvironmentReading& environment) {
  std::filesystem::path config;
  if (auto home = environment("XDG_CONFIG_HOME"); home && !home->empty() && home->front() == '/') {
    config = *home;
  } else if (auto user = environment("HOME"); user && !user->empty() && user->front() == '/') {
    config = std::filesystem::path(*user) / ".config";
  } else {
    return std::nullopt;
  }
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::optional<std::filesystem::path> executable;
  if (!error) executable = self;
  return XdgAutostart(config / "autostart", std::move(executable));
}

std::string XdgAutostart::entryText(const std::filesystem::path& executable) {
  // Inside a quoted argument the format escapes ", `, $ and \ with a backslash; a literal % is %%.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    // The string rule of the format unescapes once before the quoting rule does, hence two backslashes
    // before each of them, and four for a backslash itself.
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvantel Agent\n"
         "Comment=Remote development agent\n"
         "Exec=" + quoted + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool XdgAutostart::isEnabled() const {
  auto text = posix::readWholeFile(entry());
  if (!text) return false;
  std::string_view contents(*text);
  std::size_t start = 0;
  while (start < contents.size()) {
    auto end = contents.find('\n', start);
    if (end == std::string_view::npos) end = contents.size();
    auto line = contents.substr(start, end - start);
    start = end + 1;
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::error_code XdgAutostart::setEnabled(bool enabled) const {
  if (!enabled) {
    const auto removed = posix::unlink(entry());
    if (!removed && removed.error().code != ENOENT) return removed.error().errorCode();
    return {};
  }
  if (!executable_) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (const auto made = ensurePrivateDirectory(folder_); !made) return made.error().errorCode();
  if (const auto written = writeFileAtomically(entry(), entryText(*executable_), 0644); !written)
    return written.error().errorCode();
  return {};
}

}  // namespace qv::platform
