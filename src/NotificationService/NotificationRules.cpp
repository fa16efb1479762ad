// The notification rules actor: one load, owner changes with stamp carry-over, activity stamps, retiring.
#include "NotificationService/NotificationRules.h"

#include <algorithm>
#include <map>

namespace qv::notifications {

using concurrency::Async;
using domain::NotificationRule;
using domain::NotificationSettings;

namespace {

bool isObjectRule(const NotificationRule& rule) {
  return rule.subject.objectKey.has_value();
}

std::vector<std::string> distinctObjectKeys(const std::vector<NotificationRule>& rules) {
  std::vector<std::string> keys;
  for (const auto& rule : rules) {
    if (isObjectRule(rule) && std::find(keys.begin(), keys.end(), *rule.subject.objectKey) == keys.end())
      keys.push_back(*rule.subject.objectKey);
  }
  return keys;
}

// The stamp of the first current rule of the same kind about the same subject, if it has one.
std::optional<qv::Timestamp> carriedStamp(const std::vector<NotificationRule>& current,
                                          const NotificationRule& rule) {
  for (const auto& existing : current) {
    if (existing.kind == rule.kind && existing.subject == rule.subject) return existing.lastActivityAt;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<NotificationRules> NotificationRules::make(
    const concurrency::Executor& executor, NotificationSettings settings, std::shared_ptr<Storage> storage,
    domain::Calendar calendar, std::shared_ptr<const ObjectPresenceChecking> presence, Now now) {
  return concurrency::makeActor<NotificationRules>(executor, std::move(settings), std::move(storage),
                                                   std::move(calendar), std::move(presence), std::move(now));
}

NotificationRules::NotificationRules(concurrency::Badge<NotificationRules>,
                                     const concurrency::Executor& executor, NotificationSettings settings,
                                     std::shared_ptr<Storage> storage, domain::Calendar calendar,
                                     std::shared_ptr<const ObjectPresenceChecking> presence, Now now)
    : Actor(executor),
      settings_(std::move(settings)),
      storage_(std::move(storage)),
      calendar_(std::move(calendar)),
      now_(std::move(now)),
      presence_(std::move(presence)) {}

NotificationSettings NotificationRules::normalized(NotificationSettings settings) {
  std::erase_if(settings.rules, [](const NotificationRule& rule) {
    return domain::bypassesNotificationRules(rule.kind) && (!rule.isEnabled || isObjectRule(rule));
  });
  return settings;
}

Async<void> NotificationRules::setPresence(std::shared_ptr<const ObjectPresenceChecking> presence) {
  return onStrand(&NotificationRules::installPresence, std::move(presence));
}
void NotificationRules::installPresence(std::shared_ptr<const ObjectPresenceChecking> presence) {
  presence_ = std::move(presence);
}

Async<void> NotificationRules::loadIfNeeded() {
  return onStrand(&NotificationRules::loadOnStrand);
}

Async<void> NotificationRules::loadOnStrand() {
  const bool first = co_await loading_.begin();
  if (!first) co_return;
  if (storage_) {
    auto loaded = co_await storage_->load();
    if (loaded) settings_ = std::move(*loaded);
  }
  publish();
  loading_.finish();
}

Async<NotificationSettings> NotificationRules::settings() {
  return onStrand(&NotificationRules::currentSettings);
}
Async<RuleEvaluator> NotificationRules::evaluator() {
  return onStrand(&NotificationRules::currentEvaluator);
}
std::shared_ptr<const RuleEvaluator> NotificationRules::loadedEvaluator() const {
  std::lock_guard lock(publishedMutex_);
  return published_;
}
Async<std::vector<domain::RuleID>> NotificationRules::retiredIDs() {
  return onStrand(&NotificationRules::retiredList);
}

Async<RuleDecision> NotificationRules::decision(domain::DomainEvent event, qv::Timestamp at) {
  return onStrand(&NotificationRules::decide, std::move(event), at);
}
RuleDecision NotificationRules::decide(domain::DomainEvent event, qv::Timestamp at) const {
  return currentEvaluator().decide(event, at);
}

Async<void> NotificationRules::update(NotificationSettings settings) {
  return onStrand(&NotificationRules::updateOnStrand, std::move(settings));
}

Async<void> NotificationRules::updateOnStrand(NotificationSettings incoming) {
  co_await loadOnStrand();
  incoming = normalized(std::move(incoming));
  std::set<std::string> gone;
  if (auto presence = presence_) {
    for (auto& key : distinctObjectKeys(incoming.rules)) {
      if (co_await presence->presence(key) == ObjectPresence::gone) gone.insert(std::move(key));
    }
  }
  const auto now = now_();
  std::vector<NotificationRule> kept;
  for (auto& rule : incoming.rules) {
    if (isObjectRule(rule) && gone.contains(*rule.subject.objectKey)) continue;
    if (std::find(retired_.begin(), retired_.end(), rule.id) != retired_.end()) continue;
    if (!rule.lastActivityAt) rule.lastActivityAt = carriedStamp(settings_.rules, rule).value_or(now);
    kept.push_back(std::move(rule));
  }
  settings_ = NotificationSettings{std::move(kept), incoming.quietHours};
  co_await save();
}

Async<void> NotificationRules::setRule(bool enabled, domain::EventKindDiscriminator kind) {
  return onStrand(&NotificationRules::replaceRules, enabled, kind, std::optional<std::string>{});
}
Async<void> NotificationRules::setRule(bool enabled, domain::EventKindDiscriminator kind,
                                       std::string objectKey) {
  return onStrand(&NotificationRules::replaceRules, enabled, kind,
                  std::optional<std::string>(std::move(objectKey)));
}

Async<void> NotificationRules::replaceRules(bool enabled, domain::EventKindDiscriminator kind,
                                            std::optional<std::string> objectKey) {
  co_await loadOnStrand();
  NotificationSettings changed = settings_;
  std::erase_if(changed.rules, [&](const NotificationRule& rule) {
    return rule.kind == kind && rule.subject.objectKey == objectKey;
  });
  changed.rules.push_back(NotificationRule{domain::RuleID(qv::Uuid::random()), kind,
                                           domain::EventSubjectFilterDTO{std::move(objectKey)}, enabled,
                                           std::nullopt});
  co_await updateOnStrand(std::move(changed));
}

Async<void> NotificationRules::setQuietHours(std::optional<domain::QuietHours> quietHours) {
  return onStrand(&NotificationRules::quietHoursOnStrand, quietHours);
}
Async<void> NotificationRules::quietHoursOnStrand(std::optional<domain::QuietHours> quietHours) {
  co_await loadOnStrand();
  NotificationSettings changed = settings_;
  changed.quietHours = quietHours;
  co_await updateOnStrand(std::move(changed));
}

Async<void> NotificationRules::noteActivity(std::optional<std::string> objectKey, qv::Timestamp at) {
  return onStrand(&NotificationRules::noteActivityOnStrand, std::move(objectKey), at);
}

namespace {

bool hasStampDue(const NotificationSettings& settings, const std::optional<std::string>& objectKey,
                 qv::Timestamp at) {
  return std::any_of(settings.rules.begin(), settings.rules.end(), [&](const NotificationRule& rule) {
    return rule.subject.objectKey == objectKey &&
           (!rule.lastActivityAt || at - *rule.lastActivityAt >= NotificationRules::activityStampInterval);
  });
}

}  // namespace

bool NotificationRules::needsActivityNote(const std::optional<std::string>& objectKey, qv::Timestamp at) const {
  if (!objectKey) return false;
  const auto loaded = loadedEvaluator();
  return !loaded || hasStampDue(loaded->settings, objectKey, at);
}

Async<void> NotificationRules::noteActivityOnStrand(std::optional<std::string> objectKey, qv::Timestamp at) {
  if (!objectKey) co_return;
  co_await loadOnStrand();
  if (!hasStampDue(settings_, objectKey, at)) co_return;
  for (auto& rule : settings_.rules) {
    if (rule.subject.objectKey == objectKey) rule.lastActivityAt = at;
  }
  co_await save();
}

Async<std::int64_t> NotificationRules::retire(std::string objectKey) {
  return onStrand(&NotificationRules::retireKeysOnStrand, std::set<std::string>{std::move(objectKey)});
}
Async<std::int64_t> NotificationRules::retire(std::set<std::string> objectKeys) {
  return onStrand(&NotificationRules::retireKeysOnStrand, std::move(objectKeys));
}
Async<std::int64_t> NotificationRules::retireKeysOnStrand(std::set<std::string> objectKeys) {
  if (objectKeys.empty()) co_return 0;
  co_await loadOnStrand();
  RuleTest test = [keys = std::move(objectKeys)](const NotificationRule& rule) {
    return isObjectRule(rule) && keys.contains(*rule.subject.objectKey);
  };
  co_return co_await retireOnStrand(std::move(test));
}

Async<std::int64_t> NotificationRules::retireWhere(RuleTest test) {
  return onStrand(&NotificationRules::retireOnStrand, std::move(test));
}

Async<std::int64_t> NotificationRules::retireOnStrand(RuleTest test) {
  std::vector<NotificationRule> kept;
  std::int64_t removed = 0;
  for (auto& rule : settings_.rules) {
    if (test(rule)) {
      retired_.push_back(rule.id);
      ++removed;
    } else {
      kept.push_back(std::move(rule));
    }
  }
  settings_.rules = std::move(kept);
  if (removed == 0) co_return 0;
  while (retired_.size() > retiredLimit) retired_.pop_front();
  co_await save();
  co_return removed;
}

Async<std::int64_t> NotificationRules::sweep() {
  return onStrand(&NotificationRules::sweepOnStrand);
}

Async<std::int64_t> NotificationRules::sweepOnStrand() {
  co_await loadOnStrand();
  std::map<std::string, ObjectPresence> presences;
  auto presence = presence_;
  for (auto& key : distinctObjectKeys(settings_.rules)) {
    auto answer = ObjectPresence::unknown;
    if (presence) answer = co_await presence->presence(key);
    presences.emplace(std::move(key), answer);
  }
  const auto now = now_();
  bool stamped = false;
  for (auto& rule : settings_.rules) {
    if (isObjectRule(rule) && !rule.lastActivityAt) {
      rule.lastActivityAt = now;
      stamped = true;
    }
  }
  if (stamped) co_await save();
  RuleTest test = [presences = std::move(presences), now](const NotificationRule& rule) {
    if (!isObjectRule(rule)) return false;
    auto found = presences.find(*rule.subject.objectKey);
    if (found == presences.end()) return false;
    if (found->second == ObjectPresence::gone) return true;
    return found->second == ObjectPresence::unknown &&
           now - rule.lastActivityAt.value_or(now) >= unknownObjectRetention;
  };
  co_return co_await retireOnStrand(std::move(test));
}

void NotificationRules::publish() {
  auto current = std::make_shared<const RuleEvaluator>(currentEvaluator());
  std::lock_guard lock(publishedMutex_);
  published_ = std::move(current);
}

// Every change of the settings ends here, so readers off the strand see it as soon as the strand does.
Async<void> NotificationRules::save() {
  publish();
  if (storage_) co_await storage_->save(settings_);
}

}  // namespace qv::notifications
