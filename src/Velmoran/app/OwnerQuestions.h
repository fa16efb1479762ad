// What the agent asks its owner about managed processes and AI tool profiles, answered by whichever front
// end runs (the desktop's message boxes, or the terminal when headless).
#pragma once

#include <functional>
#include <memory>

#include "Concurrency/Async.h"

namespace qv::processes {
class ManagedDefinitionConfirming;
struct OrphanedProcess;
}  // namespace qv::processes

namespace qv::ai {
class ProfileInstallConfirming;
}

namespace qv::app {

enum class OrphanChoice { takeOver, leave, terminate };

struct OwnerQuestions {
  // Whether a device may run what it defined or changed; none: refused.
  std::shared_ptr<processes::ManagedDefinitionConfirming> definitions;
  // What becomes of a managed process the previous run left running; none: it is left be.
  std::function<concurrency::Async<OrphanChoice>(processes::OrphanedProcess)> orphans;
  // Whether a profile may be installed, with what it can run; none: refused.
  std::shared_ptr<ai::ProfileInstallConfirming> profiles;
};

}  // namespace qv::app
