// What the agent knows about its own build: name, version, build number, contour and app group.
#pragma once

#include <string>

namespace qv {

struct AppInfo {
  std::string name;
  // The marketing version (as "2.4") and the build number (as "311"); either may be empty.
  std::string version;
  std::string build;
  // The deployment contour this build belongs to, and its application group.
  std::string contour;
  std::string appGroup;
  // Where the running executable lives.
  std::string executablePath;

  // The facts of this build, fixed when it was compiled.
  static const AppInfo& current();

  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

}  // namespace qv
