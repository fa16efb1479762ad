// One batch of pushes forwarded concurrently through the nodes, with the refused devices collected.
#include "AgentCore/reachability/RendezvousPushSender.h"

#include <asio/this_coro.hpp>

#include <memory>
#include <mutex>

#include "Concurrency/TaskHandle.h"
#include "core/Enum.h"

namespace qv::agent {

using concurrency::Async;
using notifications::OutgoingPush;

RendezvousPushSender::RendezvousPushSender(Forward client, std::chrono::seconds lifetime, Now now, Log log)
    : client_(std::move(client)), lifetime_(lifetime), now_(std::move(now)), log_(std::move(log)) {}

rendezvous::PushRequest RendezvousPushSender::request(const OutgoingPush& push, qv::Timestamp start) const {
  const bool isLiveActivity = push.kind == OutgoingPush::Kind::liveActivity;
  rendezvous::PushRequest request;
  request.token = push.token;
  request.payload = push.payload;
  request.expiresAt = qv::toWireMilliseconds(start + (isLiveActivity ? liveActivityLifetime : lifetime_));
  request.collapseID = isLiveActivity ? push.token : push.collapseKey.value_or(push.device.rawValue);
  request.kind = isLiveActivity ? rendezvous::PushKind::liveActivity : rendezvous::PushKind::alert;
  request.topic = push.topic;
  if (push.environment) request.environment = std::string(qv::rawValue(*push.environment));
  return request;
}

Async<notifications::DeviceSet> RendezvousPushSender::send(std::vector<OutgoingPush> pushes) {
  if (pushes.empty()) co_return notifications::DeviceSet{};
  const auto start = now_();
  struct Tally {
    std::mutex mutex;
    std::int64_t accepted = 0;
    std::int64_t refused = 0;
    notifications::DeviceSet refusedDevices;
  };
  auto tally = std::make_shared<Tally>();
  auto executor = co_await asio::this_coro::executor;
  std::vector<concurrency::TaskHandle> children;
  children.reserve(pushes.size());
  for (const auto& push : pushes) {
    auto child = [client = client_, request = request(push, start), device = push.device,
                  tally](concurrency::CancelToken) -> Async<void> {
      const bool accepted = co_await client(std::move(request));
      std::lock_guard lock(tally->mutex);
      if (accepted) {
        ++tally->accepted;
      } else {
        ++tally->refused;
        tally->refusedDevices.insert(device);
      }
    };
    children.push_back(concurrency::spawn(executor, std::move(child)));
  }
  for (const auto& child : children) co_await child.join();
  std::lock_guard lock(tally->mutex);
  log_("push sent: " + std::to_string(tally->accepted) + " accepted by the node, " + std::to_string(tally->refused) +
       " refused");
  co_return std::move(tally->refusedDevices);
}

}  // namespace qv::agent
