// Reading the operating system's release, the kernel and the hardware model on Linux.
#include "platform/system/SystemInfo.h"

#include "platform/posix/SystemCalls.h"

namespace qv::platform {

namespace {

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t index = 0; index < value.size(); ++index) {
    if (value[index] == '\\' && index + 1 < value.size()) ++index;
    out.push_back(value[index]);
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> parseOsRelease(std::string_view text) {
  std::map<std::string, std::string> values;
  std::size_t position = 0;
  while (position <= text.size()) {
    auto end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    auto line = trimmed(text.substr(position, end - position));
    position = end + 1;
    if (line.empty() || line.front() == '#') continue;
    auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    values[std::string(line.substr(0, equals))] = unquoted(line.substr(equals + 1));
  }
  return values;
}

OperatingSystem LinuxSystemInfo::operatingSystem() const {
  OperatingSystem system{"Linux", "", std::nullopt};
  auto text = posix::readWholeFile(root_ / "etc/os-release");
  if (!text) text = posix::readWholeFile(root_ / "usr/lib/os-release");
  if (text) {
    auto values = parseOsRelease(*text);
    if (auto name = values.find("NAME"); name != values.end() && !name->second.empty())
      system.name = name->second;
    if (auto version = values.find("VERSION_ID"); version != values.end()) system.version = version->second;
  }
  if (auto names = posix::uname()) system.build = std::string(names->release);
  return system;
}

std::optional<std::string> LinuxSystemInfo::hardwareModel() const {
  auto text = posix::readWholeFile(root_ / "sys/class/dmi/id/product_name");
  if (!text) return std::nullopt;
  auto model = trimmed(*text);
  if (model.empty()) return std::nullopt;
  return std::string(model);
}

}  // namespace qv::platform
