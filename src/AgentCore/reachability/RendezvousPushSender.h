// The agent's push sender: every push of a batch goes to the rendezvous nodes' push role at once, and the
// devices whose push a node refused (or could not take) come back. This computer never talks to the
// platform's push service itself.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "NotificationService/ActiveScreens.h"
#include "NotificationService/OutgoingPush.h"
#include "RendezvousClient/SignalingMessages.h"
#include "core/Time.h"

namespace qv::agent {

class RendezvousPushSender final : public notifications::PushSending {
 public:
  // True when a node accepted the push; every failure is false.
  using Forward = std::function<concurrency::Async<bool>(rendezvous::PushRequest)>;
  using Now = std::function<qv::Timestamp()>;
  using Log = std::function<void(std::string)>;

  static constexpr std::chrono::seconds liveActivityLifetime{300};
  static constexpr std::chrono::seconds alertLifetime{900};

  RendezvousPushSender(Forward client, std::chrono::seconds lifetime, Now now, Log log);

  concurrency::Async<notifications::DeviceSet> send(std::vector<notifications::OutgoingPush> pushes) override;

  // The request one push becomes, for a batch that started at `start`.
  rendezvous::PushRequest request(const notifications::OutgoingPush& push, qv::Timestamp start) const;

 private:
  Forward client_;
  std::chrono::seconds lifetime_;
  Now now_;
  Log log_;
};

}  // namespace qv::agent
