// Alert bodies, sealing with failures mapped from the sealed-payload layer, and the per-recipient fanout.
#include "NotificationService/NotificationFanout.h"

#include "SecurityKit/Crypto.h"
#include "contracts/PushEnvelope.h"
#include "core/Coder.h"

namespace qv::notifications {

namespace {

PayloadCryptoFailure mapped(const security::SealedPayloadFailure& failure) {
  using From = security::SealedPayloadFailure::Kind;
  using To = PayloadCryptoFailure::Kind;
  switch (failure.kind) {
    case From::tooLarge:
      return {To::tooLarge, failure.size, failure.limit};
    case From::invalidPeerKey:
      return {To::invalidDeviceKey};
    case From::encryptionFailed:
      return {To::encryptionFailed};
    case From::decryptionFailed:
      return {To::decryptionFailed};
  }
  return {To::encryptionFailed};
}

}  // namespace

std::expected<qv::Bytes, PayloadCryptoFailure> PushBody::encode(const qv::Bytes& sealed,
                                                                const domain::DeviceID& agent) {
  qv::Json alert = qv::Json::object();
  alert["title-loc-key"] = fallbackTitleKey;
  alert["loc-key"] = fallbackBodyKey;
  qv::Json aps = qv::Json::object();
  aps["alert"] = std::move(alert);
  aps["mutable-content"] = 1;
  aps["sound"] = "default";
  aps["category"] = contracts::PushEnvelope::category;
  qv::Json body = qv::Json::object();
  body["aps"] = std::move(aps);
  body[std::string(contracts::PushEnvelope::payloadKey)] = qv::base64Encode(sealed.span());
  body[std::string(contracts::PushEnvelope::agentKey)] = agent.rawValue;
  auto text = qv::dumpJson(body);
  if (!text) return std::unexpected(PayloadCryptoFailure{PayloadCryptoFailure::Kind::encryptionFailed});
  return qv::Bytes::fromText(*text);
}

PayloadCrypto::PayloadCrypto(std::shared_ptr<const security::SealedNotification> sealer)
    : sealer_(std::move(sealer)) {}

std::expected<qv::Bytes, PayloadCryptoFailure> PayloadCrypto::seal(
    const contracts::NotificationPayload& payload, const qv::Bytes& deviceAgreementKey) const {
  auto text = qv::encodeText(payload, qv::CodingContext::wire());
  if (!text) return std::unexpected(PayloadCryptoFailure{PayloadCryptoFailure::Kind::encryptionFailed});
  auto sealed = sealer_->seal(security::crypto::viewOf(*text), deviceAgreementKey.span());
  if (!sealed) return std::unexpected(mapped(sealed.error()));
  return std::move(*sealed);
}

std::expected<contracts::NotificationPayload, PayloadCryptoFailure> PayloadCrypto::open(
    const qv::Bytes& sealed, const qv::Bytes& agentAgreementKey) const {
  auto opened = sealer_->open(sealed.span(), agentAgreementKey.span());
  if (!opened) return std::unexpected(mapped(opened.error()));
  const std::string_view text(reinterpret_cast<const char*>(opened->data.data()), opened->data.size());
  auto payload = qv::decodeText<contracts::NotificationPayload>(text, qv::CodingContext::wire());
  if (!payload) return std::unexpected(PayloadCryptoFailure{PayloadCryptoFailure::Kind::decryptionFailed});
  return std::move(*payload);
}

bool reachesDelegatedDevices(domain::EventKindDiscriminator kind) {
  using K = domain::EventKindDiscriminator;
  switch (kind) {
    case K::managedProcessCrashed:
    case K::aiSessionAwaitingInput:
    case K::newDevicePaired:
    case K::approvalResolved:
    case K::terminalAwaitingAnswer:
    case K::buildFinished:
      return true;
    default:
      return false;
  }
}

NotificationFanout::NotificationFanout(PayloadCrypto crypto, domain::DeviceID agent)
    : crypto_(std::move(crypto)), agent_(std::move(agent)) {}

NotificationFanout::Result NotificationFanout::pushes(const contracts::NotificationPayload& payload,
                                                      const std::vector<PushRecipient>& recipients) const {
  Result result;
  for (const auto& recipient : recipients) {
    if (recipient.deviceClass == contracts::DeviceClassDTO::delegated &&
        !reachesDelegatedDevices(payload.kind))
      continue;
    if (!recipient.topic) {
      result.unusable.insert(recipient.device);
      continue;
    }
    auto sealed = crypto_.seal(payload, recipient.agreementKey);
    if (!sealed) {
      result.unusable.insert(recipient.device);
      continue;
    }
    auto body = PushBody::encode(*sealed, agent_);
    if (!body) {
      result.unusable.insert(recipient.device);
      continue;
    }
    result.pushes.push_back(OutgoingPush{recipient.device, recipient.token, std::move(*body),
                                         OutgoingPush::Kind::alert, recipient.topic, recipient.environment,
                                         OutgoingPush::collapseKeyFor(recipient.device, payload.subjectKey)});
  }
  return result;
}

}  // namespace qv::notifications
