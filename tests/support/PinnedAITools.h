// Where scripts/setup installed the pinned AI command-line tools of the end-to-end tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qv::test {

// The tools' node_modules/.bin: $QV_AI_TOOLS_CACHE, else $XDG_CACHE_HOME (else ~/.cache) plus
// "quorvantel-agent/ai-tools"; none when it was never installed (a test then skips and says so).
inline std::optional<std::filesystem::path> pinnedAIToolsBin() {
  std::filesystem::path cache;
  if (const char* given = std::getenv("QV_AI_TOOLS_CACHE"); given && *given) {
    cache = given;
  } else {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg)
      cache = std::filesystem::path(xdg) / "quorvantel-agent/ai-tools";
    else if (home && *home)
      cache = std::filesystem::path(home) / ".cache/quorvantel-agent/ai-tools";
    else
      return std::nullopt;
  }
  auto bin = cache / "node_modules/.bin";
  std::error_code error;
  if (!std::filesystem::is_directory(bin, error)) return std::nullopt;
  return bin;
}

inline constexpr const char* pinnedAIToolsMissing =
    "the pinned AI tools are not installed (scripts/setup installs them)";

// Why a test may not run a real tool here: the tools are missing, or this is not the private network
// namespace that keeps them off the network; none when it may.
inline std::optional<std::string> realToolRunRefused() {
  if (!pinnedAIToolsBin()) return pinnedAIToolsMissing;
  if (std::getenv("QV_PRIVATE_NETWORK") == nullptr)
    return "real tools run only in a private network namespace (ctest's AIService_live, as root)";
  return std::nullopt;
}

}  // namespace qv::test
