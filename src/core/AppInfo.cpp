// The build's own facts, from the constants CMake writes.
#include "core/AppInfo.h"

#include "BuildInfo.h"
#include "platform/posix/SystemCalls.h"

namespace qv {

namespace {

std::string readExecutablePath() {
  return platform::posix::readLink("/proc/self/exe").value_or(std::string());
}

}  // namespace

const AppInfo& AppInfo::current() {
  static const AppInfo info{build_info::appName, build_info::version, build_info::build, build_info::contour,
                            build_info::appGroup, readExecutablePath()};
  return info;
}

}  // namespace qv
