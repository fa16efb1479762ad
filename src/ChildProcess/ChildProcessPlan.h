// What to run as a child process and where, its input, the pipes it talks over and the environment it
// inherits from the agent.
#pragma once

#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "core/Enum.h"
#include "domain/ManagedProcess.h"
#include "domain/ProcessSnapshot.h"
#include "platform/posix/SystemCalls.h"

namespace qv::childprocess {

struct ChildProcessPlan {
  // A path, or a name looked up in PATH.
  std::string executable;
  std::vector<std::string> arguments;
  // Must exist and be a directory.
  std::string workingDirectory;
  // Added to the inherited environment; a name that is inherited takes this value.
  std::map<std::string, std::string> environment;

  friend bool operator==(const ChildProcessPlan&, const ChildProcessPlan&) = default;
};

// `none`: standard input is /dev/null. `pipe`: a pipe whose write end the agent keeps.
QV_ENUM(ChildInput, none, pipe)

struct Pipes {
  // Both ends close-on-exec.
  static std::expected<platform::posix::Pipe, domain::LaunchFailureReason> make();
};

// Where a child's output goes, chunk by chunk; a slow receiver slows the reading.
class ChildOutputReceiving {
 public:
  virtual ~ChildOutputReceiving() = default;
  virtual concurrency::Async<void> receive(Bytes chunk, domain::LogStream stream) = 0;
};

struct InheritedEnvironment {
  // Variables of an AI command-line tool's own session that a child must never inherit.
  static const std::set<std::string, std::less<>>& excludedNames();
  // Without the excluded names (compared exactly).
  static std::map<std::string, std::string> filtered(std::map<std::string, std::string> environment);
  // The agent's own environment.
  static std::map<std::string, std::string> current();
};

}  // namespace qv::childprocess
