// Live Activity bodies and their publication to the registered tokens.
#include "NotificationService/ActivityUpdates.h"

#include "core/Coder.h"

namespace qv::notifications {

using concurrency::Async;

namespace {

std::int64_t wholeSeconds(qv::Timestamp instant) {
  return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}

}  // namespace

std::optional<qv::Bytes> LiveActivityPush::body(const contracts::LiveActivityStateDTO& state, Event event,
                                                qv::Timestamp now, std::optional<qv::Timestamp> staleDate,
                                                std::optional<qv::Timestamp> dismissalDate) {
  auto contentState = qv::encode(state.withoutFailedJob(), qv::CodingContext::seconds());
  if (!contentState) return std::nullopt;
  qv::Json aps = qv::Json::object();
  aps["timestamp"] = wholeSeconds(now);
  aps["event"] = qv::rawValue(event);
  aps["content-state"] = std::move(*contentState);
  if (staleDate) aps["stale-date"] = wholeSeconds(*staleDate);
  if (dismissalDate) aps["dismissal-date"] = wholeSeconds(*dismissalDate);
  qv::Json envelope = qv::Json::object();
  envelope["aps"] = std::move(aps);
  auto text = qv::dumpJson(envelope);
  if (!text) return std::nullopt;
  return qv::Bytes::fromText(*text);
}

ActivityUpdates::ActivityUpdates(std::shared_ptr<ActivityRegistry> registry,
                                 std::shared_ptr<PushSending> sender, Address address)
    : registry_(std::move(registry)), sender_(std::move(sender)), address_(std::move(address)) {}

Async<std::int64_t> ActivityUpdates::publish(contracts::LiveActivityStateDTO state, qv::Uuid session,
                                             qv::Timestamp now, std::optional<bool> ending) const {
  registry_->prune(now);
  const auto recipients = registry_->recipients(session);
  if (recipients.empty() || !sender_) co_return 0;

  const bool ends = ending.value_or(state.stage == contracts::LiveActivityStage::finished);
  std::optional<qv::Timestamp> staleDate;
  std::optional<qv::Timestamp> dismissalDate;
  if (ends) {
    dismissalDate = state.outcome ? now + LiveActivityPush::dismissAfter : now;
  } else {
    staleDate = now + LiveActivityPush::staleAfter;
  }
  auto body =
      LiveActivityPush::body(state, ends ? LiveActivityPush::Event::end : LiveActivityPush::Event::update,
                             now, staleDate, dismissalDate);
  if (!body) co_return 0;

  std::vector<OutgoingPush> pushes;
  for (const auto& recipient : recipients) {
    auto address = co_await address_(recipient.device);
    if (!address || !address->topic) continue;
    pushes.push_back(OutgoingPush{recipient.device, recipient.token, *body, OutgoingPush::Kind::liveActivity,
                                  *address->topic + std::string(LiveActivityPush::topicSuffix),
                                  address->environment, std::nullopt});
  }
  const auto built = static_cast<std::int64_t>(pushes.size());
  if (!pushes.empty()) (void)co_await sender_->send(std::move(pushes));
  if (ends) {
    for (const auto& recipient : recipients) registry_->remove(recipient.token);
  }
  co_return built;
}

}  // namespace qv::notifications
