// Collapse keys and the refusing sender.
#include "NotificationService/OutgoingPush.h"

#include <atomic>

#include <fmt/format.h>

#include "NotificationService/detail/NotificationLog.h"
#include "SecurityKit/Crypto.h"

namespace qv::notifications {

std::optional<std::string> OutgoingPush::collapseKeyFor(const domain::DeviceID& device,
                                                        const std::optional<std::string>& subjectKey) {
  if (!subjectKey || subjectKey->empty()) return std::nullopt;
  const std::string material = device.rawValue + "|" + *subjectKey;
  const auto digest = security::crypto::sha256(security::crypto::viewOf(material));
  std::string key;
  for (std::size_t index = 0; index < 16; ++index) key += fmt::format("{:02x}", digest.data[index]);
  return key;
}

RefusingPushSender::RefusingPushSender(std::string reason) : reason_(std::move(reason)) {}

concurrency::Async<DeviceSet> RefusingPushSender::send(std::vector<OutgoingPush> pushes) {
  DeviceSet refused;
  for (const auto& push : pushes) refused.insert(push.device);
  static std::atomic<bool> said{false};
  if (!refused.empty() && !said.exchange(true))
    detail::notificationLog().notice("pushes are not sent: %{public}s", {platform::publicValue(reason_)});
  co_return refused;
}

}  // namespace qv::notifications
