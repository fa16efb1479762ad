// The composition's self-update: the update model over the install this process runs from, the
// manifest refresh that feeds live ops and the update model once at start and then every 900 seconds,
// and the headless "update" commands.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "Velmoran/app/AgentComposition.h"
#include "Velmoran/model/AgentUpdateModel.h"

namespace qv::app {

class AgentModel;
class Reachability;

namespace UpdateWiring {

inline constexpr std::chrono::seconds manifestRefreshInterval{900};

// The update model: the installer over the running install (none in a build tree), the HTTPS fetcher
// with its 512 MiB limit, the running terminal sessions as the sessions at risk, and the stop sequence
// before `terminate` ends the process. The installed version is started with `arguments` (the program
// first), those of this launch.
std::shared_ptr<AgentUpdateModel> makeModel(const concurrency::Executor& executor, const AgentComposition& composition,
                                            std::vector<std::string> arguments,
                                            std::function<concurrency::Async<void>()> prepareToQuit,
                                            std::function<void()> terminate);

// Who hears of the manifest after a refresh, in this order; any of them may be absent.
struct ManifestFollowers {
  // The node directory takes the catalogue into the owner's list.
  std::shared_ptr<Reachability> reachability;
  // The model reads the list again and judges the nodes by the catalogue.
  std::shared_ptr<AgentModel> model;
  // The update model looks for a release to offer.
  std::shared_ptr<AgentUpdateModel> updates;
};

// Announcements, then the manifest (forced or not); then the manifest in force goes to the followers.
concurrency::Async<void> refreshManifest(std::shared_ptr<agent::AgentLiveOps> liveOps, ManifestFollowers followers,
                                         bool force);

// One line on the self-update's state: "update: up to date", "update: 0.2.0 is ready to install", ...
std::string statusLine(const AgentUpdateStatus& status);

// "update", "update install [--force]", "update restart", "update rollback"; false for any other line.
// "update" runs `refresh` forced (the agent's whole manifest refresh). Answers are printed with `print`,
// from the loop.
bool headlessCommand(const std::string& line, const concurrency::Executor& executor,
                     std::function<concurrency::Async<void>(bool force)> refresh,
                     std::shared_ptr<AgentUpdateModel> updates, std::function<void(const std::string&)> print);

}  // namespace UpdateWiring

}  // namespace qv::app
