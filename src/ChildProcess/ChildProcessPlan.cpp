// Pipes for children and the environment they inherit.
#include "ChildProcess/ChildProcessPlan.h"

#include <cerrno>

extern char** environ;

namespace qv::childprocess {

std::expected<platform::posix::Pipe, domain::LaunchFailureReason> Pipes::make() {
  auto pipe = platform::posix::pipe();
  if (pipe) return std::move(*pipe);
  const int code = pipe.error().code;
  if (code == EMFILE || code == ENFILE) return std::unexpected(domain::LaunchFailureReasonCase::resourceLimit{});
  return std::unexpected(domain::LaunchFailureReasonCase::systemError{code});
}

const std::set<std::string, std::less<>>& InheritedEnvironment::excludedNames() {
  static const std::set<std::string, std::less<>> names = {
      "CLAUDECODE",
      "CLAUDE_PID",
      "CLAUDE_EFFORT",
      "CLAUDE_CODE_SESSION_ID",
      "CLAUDE_CODE_CHILD_SESSION",
      "CLAUDE_CODE_SESSION_ATTENDED",
      "CLAUDE_CODE_ENTRYPOINT",
      "CLAUDE_CODE_EXECPATH",
      "CLAUDE_CODE_MESSAGING_SOCKET",
      "CLAUDE_CODE_MESSAGING_TOKEN",
      "CLAUDE_CODE_SSE_PORT",
      "CLAUDE_CODE_DISABLE_ADAPTIVE_THINKING",
  };
  return names;
}

std::map<std::string, std::string> InheritedEnvironment::filtered(
    std::map<std::string, std::string> environment) {
  std::erase_if(environment, [](const auto& entry) { return excludedNames().contains(entry.first); });
  return environment;
}

std::map<std::string, std::string> InheritedEnvironment::current() {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

}  // namespace qv::childprocess
