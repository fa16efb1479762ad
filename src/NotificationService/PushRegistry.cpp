// The push registry: one load that every caller waits for, whole-list saves in registration order.
#include "NotificationService/PushRegistry.h"

#include <algorithm>

#include "NotificationService/detail/NotificationLog.h"

namespace qv::notifications {

using concurrency::Async;

std::shared_ptr<PushRegistry> PushRegistry::make(const concurrency::Executor& executor,
                                                 std::vector<PushRecipient> recipients,
                                                 std::shared_ptr<Storage> storage) {
  return concurrency::makeActor<PushRegistry>(executor, std::move(recipients), std::move(storage));
}

PushRegistry::PushRegistry(concurrency::Badge<PushRegistry>, const concurrency::Executor& executor,
                           std::vector<PushRecipient> recipients, std::shared_ptr<Storage> storage)
    : Actor(executor), storage_(std::move(storage)) {
  for (auto& recipient : recipients) recipients_.insert_or_assign(recipient.device, std::move(recipient));
}

Async<void> PushRegistry::loadIfNeeded() {
  return onStrand(&PushRegistry::loadOnStrand);
}

Async<void> PushRegistry::loadOnStrand() {
  const bool first = co_await loading_.begin();
  if (!first) co_return;
  if (storage_) {
    auto stored = co_await storage_->load();
    for (auto& recipient : stored) recipients_.insert_or_assign(recipient.device, std::move(recipient));
  }
  publish();
  loading_.finish();
}

Async<void> PushRegistry::registerRecipient(PushRecipient recipient) {
  return onStrand(&PushRegistry::registerOnStrand, std::move(recipient));
}

Async<void> PushRegistry::registerOnStrand(PushRecipient recipient) {
  co_await loadOnStrand();
  const auto deviceClass = recipient.deviceClass;
  recipients_.insert_or_assign(recipient.device, std::move(recipient));
  publish();
  if (storage_) co_await storage_->save(ordered());
  detail::notificationLog().notice("recipient registered: %{public}s, %ld in total",
                                   {platform::publicValue(std::string(qv::rawValue(deviceClass))),
                                    platform::publicValue(std::to_string(recipients_.size()))});
}

Async<void> PushRegistry::remove(domain::DeviceID device) {
  return onStrand(&PushRegistry::removeOnStrand, std::move(device));
}

Async<void> PushRegistry::removeOnStrand(domain::DeviceID device) {
  co_await loadOnStrand();
  recipients_.erase(device);
  publish();
  if (storage_) co_await storage_->save(ordered());
}

Async<std::vector<PushRecipient>> PushRegistry::allRecipients() {
  return onStrand(&PushRegistry::ordered);
}

Async<std::vector<PushRecipient>> PushRegistry::loadedRecipients() {
  std::shared_ptr<const std::vector<PushRecipient>> published;
  {
    std::lock_guard lock(publishedMutex_);
    published = published_;
  }
  if (published) co_return *published;
  co_await loadIfNeeded();
  co_return co_await allRecipients();
}

void PushRegistry::publish() {
  auto list = std::make_shared<const std::vector<PushRecipient>>(ordered());
  std::lock_guard lock(publishedMutex_);
  published_ = std::move(list);
}

std::vector<PushRecipient> PushRegistry::ordered() const {
  std::vector<PushRecipient> list;
  list.reserve(recipients_.size());
  for (const auto& [device, recipient] : recipients_) list.push_back(recipient);
  std::stable_sort(list.begin(), list.end(), [](const PushRecipient& a, const PushRecipient& b) {
    return a.registeredAt < b.registeredAt;
  });
  return list;
}

}  // namespace qv::notifications
