// The running agent: the start that registers the services, makes the TLS identity, publishes the
// agent and accepts connections, and the stop that winds it down in order. What the owner sees and
// does goes through the agent model, which the runtime keeps informed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/TaskHandle.h"
#include "SecurityKit/TLSIdentity.h"
#include "Velmoran/app/AgentComposition.h"
#include "Velmoran/app/OwnerQuestions.h"

namespace qv::discovery {
class ServicePublisher;
}
namespace qv::transport::quic {
class QuicListener;
}
namespace qv::agent {
class AgentPermissionsAnnouncer;
class TerminalSessionRecorder;
}  // namespace qv::agent

namespace qv::app {

class OutsideReach;
class AgentModel;
class AgentUpdateModel;
class ConnectionIntake;

// The host name of this computer, else "Linux computer".
std::string hostAgentName();

struct RuntimeOptions {
  // The UDP port to listen on; none: any free port.
  std::optional<std::uint16_t> port;
  // The name the agent publishes and greets devices with.
  std::string agentName = hostAgentName();
  // Answered by the front end; unanswered questions get the safe answer.
  OwnerQuestions ownerQuestions;
};

class AgentRuntime final : public concurrency::Actor, public std::enable_shared_from_this<AgentRuntime> {
 public:
  static std::shared_ptr<AgentRuntime> make(const concurrency::Executor& executor, AgentComposition composition,
                                            std::shared_ptr<AgentModel> model, RuntimeOptions options = {});
  AgentRuntime(concurrency::Badge<AgentRuntime>, const concurrency::Executor& executor, AgentComposition composition,
               std::shared_ptr<AgentModel> model, RuntimeOptions options);
  ~AgentRuntime();

  const AgentComposition& composition() const { return composition_; }
  const std::shared_ptr<AgentModel>& model() const { return model_; }

  // Once per process; never fails to its caller: a failure becomes the model's failed status.
  concurrency::Async<void> start();
  // Before the process exits; a second call finds nothing left to stop but the sessions and journals.
  concurrency::Async<void> stop();
  // The update model the manifest refresh hands each manifest to; set before start().
  void attachUpdates(std::shared_ptr<AgentUpdateModel> updates) { updates_ = std::move(updates); }
  // Announcements and the manifest (forced: at once, as the owner asks), then the node directory takes
  // the catalogue, the model reads the node list again and the update model gets the manifest. Runs at
  // start, every 900 seconds and for the owner; not on the runtime's strand.
  concurrency::Async<void> refreshManifest(bool force);

  // Why the agent publishes itself again.
  enum class RepublishReason { wake, networkChange };

 private:
  concurrency::Async<void> startOnStrand();
  concurrency::Async<void> stopOnStrand();
  concurrency::Async<std::expected<void, std::string>> publish(std::optional<std::uint16_t> port);
  concurrency::Async<void> startFailed(std::string logText, std::string message);
  // One refresh of the publisher's manifest now and one every 900 seconds.
  void startManifestRefresh();
  // One renewal at a time: a request while one runs waits as the one pending reason, the latest winning,
  // and the caller that started a run returns when none is left.
  concurrency::Async<void> republish(RepublishReason reason);
  // Unpublished, presence withdrawn, the reason noted and recorded, published again on the port measured
  // now, presence restored with the new candidates.
  concurrency::Async<void> renew(RepublishReason reason);
  // A wake logind reported: the sleep announcer's full-wake check renews; without an announced sleep the
  // wake renews by itself.
  concurrency::Async<void> handleWake();
  // Cancels the accept loop and stops the publisher.
  void unpublish();

  // The published listener as outside reach reads it from other threads.
  struct Published {
    std::mutex mutex;
    std::shared_ptr<transport::quic::QuicListener> listener;  // under mutex
    std::optional<std::uint16_t> port;                        // under mutex
  };

  AgentComposition composition_;
  std::shared_ptr<AgentModel> model_;
  RuntimeOptions options_;
  std::shared_ptr<ConnectionIntake> intake_;
  // Everything below is touched on the strand only.
  std::string deviceID_;
  std::optional<security::TLSIdentity> tlsIdentity_;
  std::shared_ptr<discovery::ServicePublisher> publisher_;
  std::shared_ptr<Published> published_ = std::make_shared<Published>();
  std::shared_ptr<OutsideReach> outsideReach_;
  std::optional<concurrency::TaskHandle> acceptTask_;
  std::shared_ptr<agent::AgentPermissionsAnnouncer> permissionsAnnouncer_;
  std::shared_ptr<AgentUpdateModel> updates_;
  // The manifest refresh every 900 seconds, until the stop.
  std::optional<concurrency::TaskHandle> manifestTask_;
  bool isRepublishing_ = false;
  std::optional<RepublishReason> republishPending_;
  // Set when the stop begins: a renewal under way publishes nothing more.
  bool isStopping_ = false;
  std::mutex stopStepsMutex_;
  std::vector<std::function<void()>> stopSteps_;
  std::vector<std::function<concurrency::Async<void>()>> lastStopSteps_;
  // Journals terminal sessions that ended without a device closing them, for the life of the agent.
  std::shared_ptr<agent::TerminalSessionRecorder> sessionRecorder_;
  // The session holders of other protocol versions found at start.
};

}  // namespace qv::app
