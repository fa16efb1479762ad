// One push on its way out of the agent, and the sender that takes pushes to the push service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Concurrency/Async.h"
#include "NotificationService/ActiveScreens.h"
#include "contracts/NotificationContracts.h"
#include "core/Bytes.h"
#include "core/Enum.h"
#include "domain/Identifiers.h"

namespace qv::notifications {

struct OutgoingPush {
  QV_NESTED_ENUM(Kind, alert, liveActivity)

  domain::DeviceID device;
  std::string token;
  // The complete push body (JSON).
  qv::Bytes payload;
  Kind kind = Kind::alert;
  std::optional<std::string> topic;
  std::optional<contracts::PushEnvironment> environment;
  // Pushes with the same key replace each other on the device.
  std::optional<std::string> collapseKey;

  // The first 16 bytes of SHA-256 over "<device>|<subject>" in lower-case hexadecimal; none without a
  // subject.
  static std::optional<std::string> collapseKeyFor(const domain::DeviceID& device,
                                                   const std::optional<std::string>& subjectKey);

  friend bool operator==(const OutgoingPush&, const OutgoingPush&) = default;
};

class PushSending {
 public:
  virtual ~PushSending() = default;
  // Gives the devices whose push was refused; never fails as a whole.
  virtual concurrency::Async<DeviceSet> send(std::vector<OutgoingPush> pushes) = 0;
};

// The sender while pushes have no way out: every push is refused, and the log says why once.
class RefusingPushSender final : public PushSending {
 public:
  explicit RefusingPushSender(std::string reason);
  concurrency::Async<DeviceSet> send(std::vector<OutgoingPush> pushes) override;

 private:
  std::string reason_;
};

}  // namespace qv::notifications
