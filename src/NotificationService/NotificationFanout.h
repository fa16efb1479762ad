// Notification content sealed for each recipient's key and wrapped in an alert push body.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "NotificationService/OutgoingPush.h"
#include "NotificationService/PushRegistry.h"
#include "SecurityKit/SealedPayloads.h"
#include "contracts/NotificationPayload.h"

namespace qv::notifications {

struct PayloadCryptoFailure {
  QV_NESTED_ENUM(Kind, tooLarge, invalidDeviceKey, encryptionFailed, decryptionFailed)
  Kind kind = Kind::encryptionFailed;
  // For tooLarge: the sealed size and the limit it passed.
  std::int64_t size = 0;
  std::int64_t limit = 0;
  friend bool operator==(const PayloadCryptoFailure&, const PayloadCryptoFailure&) = default;
};

// The visible part of an alert is a fallback text by localisation key; the content travels sealed in
// "p", the sending agent in "a".
struct PushBody {
  static constexpr std::string_view fallbackTitleKey = "PUSH_FALLBACK_TITLE";
  static constexpr std::string_view fallbackBodyKey = "PUSH_FALLBACK_BODY";

  static std::expected<qv::Bytes, PayloadCryptoFailure> encode(const qv::Bytes& sealed,
                                                               const domain::DeviceID& agent);
};

// Content JSON with millisecond dates, sealed as a notification (at most 4096 sealed bytes).
class PayloadCrypto {
 public:
  explicit PayloadCrypto(std::shared_ptr<const security::SealedNotification> sealer);

  std::expected<qv::Bytes, PayloadCryptoFailure> seal(const contracts::NotificationPayload& payload,
                                                      const qv::Bytes& deviceAgreementKey) const;
  // The device's side: opened with the agent's agreement key.
  std::expected<contracts::NotificationPayload, PayloadCryptoFailure> open(
      const qv::Bytes& sealed, const qv::Bytes& agentAgreementKey) const;

 private:
  std::shared_ptr<const security::SealedNotification> sealer_;
};

// Kinds a delegated device is told about.
bool reachesDelegatedDevices(domain::EventKindDiscriminator kind);

class NotificationFanout {
 public:
  struct Result {
    std::vector<OutgoingPush> pushes;
    // Recipients that could not be served: no topic, an unusable key, a body that did not fit.
    DeviceSet unusable;
  };

  NotificationFanout(PayloadCrypto crypto, domain::DeviceID agent);

  // One alert per recipient in their order; delegated devices skip the kinds not meant for them.
  Result pushes(const contracts::NotificationPayload& payload,
                const std::vector<PushRecipient>& recipients) const;

 private:
  PayloadCrypto crypto_;
  domain::DeviceID agent_;
};

}  // namespace qv::notifications
