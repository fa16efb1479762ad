// Writing and reading the custom entries of a push.
#include "contracts/PushEnvelope.h"

#include "core/Coder.h"

namespace qv::contracts {
namespace {

const std::string* textEntry(const qv::Json& userInfo, std::string_view key) {
  if (!userInfo.is_object()) return nullptr;
  const auto found = userInfo.find(key);
  if (found == userInfo.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const qv::Json::string_t&>();
}

}  // namespace

std::map<std::string, std::string> PushEnvelope::userInfo() const {
  return {{std::string(payloadKey), qv::base64Encode(sealed.span())}, {std::string(agentKey), agent.rawValue}};
}

std::optional<PushEnvelope> PushEnvelope::fromUserInfo(const qv::Json& userInfo) {
  const auto* sealedText = textEntry(userInfo, payloadKey);
  const auto* agentText = textEntry(userInfo, agentKey);
  if (sealedText == nullptr || agentText == nullptr) return std::nullopt;
  auto sealed = qv::base64Decode(*sealedText);
  if (!sealed) return std::nullopt;
  return PushEnvelope{std::move(*sealed), domain::DeviceID{*agentText}};
}

namespace OpenedNotificationInfo {

qv::Json userInfo(const NotificationPayload& payload) {
  qv::Json info = qv::Json::object();
  if (auto text = qv::encodeText(payload, qv::CodingContext::wire())) info[std::string(payloadKey)] = std::move(*text);
  return info;
}

std::optional<NotificationPayload> payload(const qv::Json& userInfo) {
  const auto* text = textEntry(userInfo, payloadKey);
  if (text == nullptr) return std::nullopt;
  auto decoded = qv::decodeText<NotificationPayload>(*text, qv::CodingContext::wire());
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace OpenedNotificationInfo

}  // namespace qv::contracts
