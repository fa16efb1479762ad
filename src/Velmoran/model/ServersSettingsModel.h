// The owner's rendezvous servers as the settings show and edit them: the list with the last failure of an
// edit, which entries hold a signalling session now, the last speed check, the update advice for the
// owner's own nodes, and the catalogue of the publisher's nodes with its maintenance notice. Each edit
// names its entry by position and by address, so two quick edits never land on the wrong entry.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentCore/reachability/NodeDirectory.h"
#include "AgentCore/reachability/NodeHealth.h"
#include "AgentCore/reachability/RendezvousDirectory.h"
#include "Concurrency/Actor.h"
#include "RendezvousClient/NodeSpeedCheck.h"
#include "ServiceManifest/NodePoint.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}
namespace qv::agent {
class AgentLiveOps;
}
namespace qv::rendezvous {
class RendezvousPresenceFleet;
}

namespace qv::app {

struct ServersView {
  std::vector<domain::RendezvousEndpoint> endpoints;
  // The last failed add, rename or remove; cleared by the next one that succeeds.
  std::optional<std::string> failure;
  // The entries on which the agent holds a signalling session.
  std::vector<domain::RendezvousEndpoint> live;
  // The last speed check, fastest first.
  std::vector<rendezvous::NodeSpeed> speeds;
  bool isCheckingSpeed = false;
  std::vector<agent::NodeUpdate> updates;
  std::vector<agent::NodeDirectory::Entry> catalogue;
  std::optional<std::string> catalogueNotice;
  friend bool operator==(const ServersView&, const ServersView&) = default;
};

// What the add form holds when "Add" is pressed.
struct NewServerForm {
  std::string host;
  std::string port = "7443";
  qv::EnumSet<domain::RendezvousRole> roles{domain::RendezvousRole::signaling};
  std::string fingerprint;
  std::string name;
  std::string region;
};

class ServersSettingsModel final : public concurrency::Actor, public std::enable_shared_from_this<ServersSettingsModel> {
 public:
  static constexpr std::chrono::seconds speedLimit{5};

  struct Parts {
    std::shared_ptr<agent::RendezvousDirectory> directory;
    std::shared_ptr<agent::NodeDirectory> nodes;
    // None: no catalogue and no notice.
    std::shared_ptr<agent::AgentLiveOps> liveOps;
    // The presence fleet once the agent started its outside presence; none before.
    std::function<std::shared_ptr<rendezvous::RendezvousPresenceFleet>()> fleet;
    // Measures the endpoints, each within the limit, fastest first.
    std::function<concurrency::Async<std::vector<rendezvous::NodeSpeed>>(std::vector<domain::RendezvousEndpoint>)>
        measure;
    // The deployment's own nodes, which get no update advice.
    std::vector<manifest::NodePoint> publisherPoints;
    // A line under the recent events.
    std::function<concurrency::Async<void>(std::string)> note;
    // The directories block on their files.
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
  };

  static std::shared_ptr<ServersSettingsModel> make(const concurrency::Executor& executor, Parts parts);
  ServersSettingsModel(concurrency::Badge<ServersSettingsModel>, const concurrency::Executor& executor, Parts parts);

  concurrency::Async<ServersView> view();
  // Told of every change, on the model's strand.
  void listen(std::function<void(const ServersView&)> listener);

  // The list and the catalogue read again; a list that cannot be read keeps the one shown.
  concurrency::Async<void> reload();
  // The live sessions and the update advice read again.
  concurrency::Async<void> refreshLive();
  // True when it left no failure (the form then closes).
  concurrency::Async<bool> add(NewServerForm form);
  concurrency::Async<void> remove(std::int64_t position, agent::RendezvousEntryAddress entry);
  // Name and region already trimmed; empty ones are taken as none. True when it left no failure.
  concurrency::Async<bool> rename(std::int64_t position, agent::RendezvousEntryAddress entry, std::string name,
                                  std::string region);
  // The destination counts positions before the move; a failure is not shown and the list is read again.
  concurrency::Async<void> move(std::int64_t from, agent::RendezvousEntryAddress entry, std::int64_t to);
  // One check at a time, of the entries with the signalling role.
  concurrency::Async<void> checkSpeeds();

  // The port text as the add form reads it: spaces and tabs around it ignored, a leading plus, a leading
  // minus only before zero; anything else, or a number over 65535, is 0 (the directory refuses it).
  static std::uint16_t portNumber(std::string_view text);

 private:
  ServersView currentView() const { return view_; }
  void listenOnStrand(std::function<void(const ServersView&)> listener);
  concurrency::Async<void> reloadOnStrand();
  concurrency::Async<void> reloadList();
  concurrency::Async<void> refreshLiveOnStrand();
  concurrency::Async<bool> addOnStrand(NewServerForm form);
  concurrency::Async<void> removeOnStrand(std::int64_t position, agent::RendezvousEntryAddress entry);
  concurrency::Async<bool> renameOnStrand(std::int64_t position, agent::RendezvousEntryAddress entry, std::string name,
                                          std::string region);
  concurrency::Async<void> moveOnStrand(std::int64_t from, agent::RendezvousEntryAddress entry, std::int64_t to);
  concurrency::Async<void> checkSpeedsOnStrand();
  concurrency::Async<void> noted(std::string text);
  void change(const std::function<void(ServersView&)>& edit);

  Parts parts_;
  ServersView view_;
  std::vector<std::function<void(const ServersView&)>> listeners_;
};

}  // namespace qv::app
