// The build's own facts, from the constants CMake writes.
#include "core/AppInfo.h"

#include <unistd.h>

#include <array>

#include "BuildInfo.h"

namespace qv {

namespace {

std::string readExecutablePath() {
  std::array<char, 4096> buffer{};
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

const AppInfo& AppInfo::current() {
  static const AppInfo info{build_info::appName, build_info::version, build_info::build, build_info::contour,
                            build_info::appGroup, readExecutablePath()};
  return info;
}

}  // namespace qv
