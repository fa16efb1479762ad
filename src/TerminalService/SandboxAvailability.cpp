// Whether the sandbox tool runs on this computer. Apart from the rules, which compare paths through the
// text library, so that the session holder, which only starts shells, does not load it.
#include "TerminalService/SandboxProfile.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/posix/SystemCalls.h"

extern char** environ;

namespace qv::terminal {

namespace posix = platform::posix;

namespace {

// One run of the tool with the options the shells use, on a program that does nothing.
bool probe(const std::string& path) {
  auto discard = posix::open("/dev/null", O_WRONLY);
  if (!discard) return false;
  posix::SpawnRequest request;
  request.executable = path;
  request.arguments = {path, "--unshare-user", "--disable-userns", "--dev-bind", "/", "/", "--", "/bin/true"};
  for (char** entry = environ; *entry != nullptr; ++entry) request.environment.emplace_back(*entry);
  request.standardOutput = discard->get();
  request.standardError = discard->get();
  auto child = posix::spawn(request);
  if (!child) return false;
  auto status = posix::waitpid(*child);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace

// A tool that ran once is taken to run for the life of the process. A failure is not remembered: a run
// can fail for a moment on a loaded machine (a fork refused, namespaces briefly short), and a failure
// remembered would refuse every sandboxed terminal until the agent restarted. A failed run is tried
// twice more before the answer is no.
bool SandboxProfile::isAvailable(std::string_view tool) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> running;
  std::lock_guard lock(mutex);
  if (running.contains(tool)) return true;
  const std::string path(tool);
  if (!posix::access(path, X_OK)) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (probe(path)) {
      running.insert(path);
      return true;
    }
  }
  return false;
}

}  // namespace qv::terminal
