// The owner's side of the self-update: where it stands and the commands install, restart and roll back,
// one at a time. A manifest the agent takes is evaluated and an offered build downloaded at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AgentCore/updates/AgentUpdates.h"
#include "Concurrency/Actor.h"

namespace qv::app {

struct AgentUpdateStatus {
  agent::UpdateState state = agent::UpdateStateCase::unknown{};
  // The update actor keeps a previous version that can be restored.
  bool canRollBack = false;
  // Terminal and AI sessions an install would end, as last learned.
  std::int64_t sessionsAtRisk = 0;
  // A refresh, an install or a rollback runs; another one arriving meanwhile is dropped.
  bool isWorking = false;

  friend bool operator==(const AgentUpdateStatus&, const AgentUpdateStatus&) = default;
};

class AgentUpdateModel final : public concurrency::Actor,
                               public std::enable_shared_from_this<AgentUpdateModel> {
 public:
  struct Parts {
    std::shared_ptr<agent::AgentUpdates> updates;
    // None when the running build's version is unknown.
    std::optional<manifest::ProductVersion> version;
    std::function<concurrency::Async<std::int64_t>()> sessions;
    // Brings the agent down (the stop sequence) before the process ends.
    std::function<concurrency::Async<void>()> prepareToQuit;
    // Ends the process: the shell's quit or the headless exit.
    std::function<void()> terminate;
    // Told of each change, on the model's strand; none: nobody listens.
    std::function<void(const AgentUpdateStatus&)> changed;
  };

  static std::shared_ptr<AgentUpdateModel> make(const concurrency::Executor& executor, Parts parts);
  AgentUpdateModel(concurrency::Badge<AgentUpdateModel>, const concurrency::Executor& executor, Parts parts);

  concurrency::Async<AgentUpdateStatus> status();
  const std::optional<manifest::ProductVersion>& version() const { return parts_.version; }

  concurrency::Async<void> refresh(std::optional<manifest::ServiceManifest> manifest);
  concurrency::Async<void> install(bool force);
  // Sets sessionsAtRisk from the count, as the owner's install command does before asking.
  concurrency::Async<std::int64_t> countSessions();
  // On success the process ends; a failure becomes failed with installFailed and no update.
  concurrency::Async<void> relaunch();
  concurrency::Async<void> rollBack();

  // "0.2 (311)", "0.2", "(311)" from the build's short version and build number, the version's own
  // text when both are empty; none without a version.
  static std::optional<std::string> currentVersionText(const std::optional<manifest::ProductVersion>& version,
                                                       std::string_view shortVersion,
                                                       std::string_view buildNumber);
  // The update the state carries (a failure's only when it names one).
  static std::optional<std::string> offeredVersionText(const agent::UpdateState& state);
  // Its notes link; never for a failure.
  static std::optional<domain::Url> releaseNotesURL(const agent::UpdateState& state);

 private:
  AgentUpdateStatus current() const { return status_; }
  concurrency::Async<void> refreshOnStrand(std::optional<manifest::ServiceManifest> manifest);
  concurrency::Async<void> installOnStrand(bool force);
  concurrency::Async<std::int64_t> countSessionsOnStrand();
  concurrency::Async<void> relaunchOnStrand();
  concurrency::Async<void> rollBackOnStrand();
  concurrency::Async<void> readCanRollBack();
  // Stores the change and tells the listener; an equal status changes nothing.
  void update(const std::function<void(AgentUpdateStatus&)>& change);

  Parts parts_;
  AgentUpdateStatus status_;
};

}  // namespace qv::app
