// Whether the sandbox tool runs on this computer. Apart from the rules, which compare paths through the
// text library, so that the session holder, which only starts shells, does not load it.
#include "TerminalService/SandboxProfile.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/posix/SystemCalls.h"

extern char** environ;

namespace qv::terminal {

namespace posix = platform::posix;

bool SandboxProfile::isAvailable(std::string_view tool) {
  static std::mutex mutex;
  static std::map<std::string, bool, std::less<>> probed;
  std::lock_guard lock(mutex);
  if (auto found = probed.find(tool); found != probed.end()) return found->second;
  const std::string path(tool);
  bool available = false;
  auto discard = posix::open("/dev/null", O_WRONLY);
  if (discard && posix::access(path, X_OK)) {
    posix::SpawnRequest request;
    request.executable = path;
    request.arguments = {path, "--unshare-user", "--disable-userns", "--dev-bind", "/", "/", "--", "/bin/true"};
    for (char** entry = environ; *entry != nullptr; ++entry) request.environment.emplace_back(*entry);
    request.standardOutput = discard->get();
    request.standardError = discard->get();
    if (auto child = posix::spawn(request)) {
      auto status = posix::waitpid(*child);
      available = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
  }
  probed.emplace(path, available);
  return available;
}

}  // namespace qv::terminal
