// The owner's notification settings for the life of the agent: loaded once, changed, stamped, retired.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
#include "NotificationService/ObjectPresence.h"
#include "NotificationService/RuleDecision.h"
#include "NotificationService/detail/LoadOnce.h"

namespace qv::notifications {

class NotificationRules final : public concurrency::Actor,
                                public std::enable_shared_from_this<NotificationRules> {
 public:
  // Where the settings live between runs; a save reports no failure.
  class Storage {
   public:
    virtual ~Storage() = default;
    // Nothing when none is stored or the stored copy is unusable.
    virtual concurrency::Async<std::optional<domain::NotificationSettings>> load() = 0;
    virtual concurrency::Async<void> save(domain::NotificationSettings settings) = 0;
  };

  using Now = std::function<qv::Timestamp()>;
  using RuleTest = std::function<bool(const domain::NotificationRule&)>;

  // A rule of an object whose presence cannot be told is retired after this long without activity.
  static constexpr std::chrono::seconds unknownObjectRetention{2'592'000};
  // An object's stamp is rewritten at most this often.
  static constexpr std::chrono::seconds activityStampInterval{86'400};
  static constexpr std::size_t retiredLimit = 256;

  static std::shared_ptr<NotificationRules> make(const concurrency::Executor& executor,
                                                 domain::NotificationSettings settings,
                                                 std::shared_ptr<Storage> storage, domain::Calendar calendar,
                                                 std::shared_ptr<const ObjectPresenceChecking> presence,
                                                 Now now);
  NotificationRules(concurrency::Badge<NotificationRules>, const concurrency::Executor& executor,
                    domain::NotificationSettings settings, std::shared_ptr<Storage> storage,
                    domain::Calendar calendar, std::shared_ptr<const ObjectPresenceChecking> presence,
                    Now now);

  concurrency::Async<void> setPresence(std::shared_ptr<const ObjectPresenceChecking> presence);
  // Reads the storage once; every caller, also one arriving while the first read runs, returns after it.
  concurrency::Async<void> loadIfNeeded();

  concurrency::Async<domain::NotificationSettings> settings();
  // The current settings with the calendar; does not load.
  concurrency::Async<RuleEvaluator> evaluator();
  // The same without a hop onto the strand: the settings as the last change on the strand left them, or
  // nothing before the first load is over. Callable from any thread.
  std::shared_ptr<const RuleEvaluator> loadedEvaluator() const;
  concurrency::Async<RuleDecision> decision(domain::DomainEvent event, qv::Timestamp at);

  // The changes load first, so a change is never lost to the stored copy read after it.
  concurrency::Async<void> update(domain::NotificationSettings settings);
  concurrency::Async<void> setRule(bool enabled, domain::EventKindDiscriminator kind);
  concurrency::Async<void> setRule(bool enabled, domain::EventKindDiscriminator kind, std::string objectKey);
  concurrency::Async<void> setQuietHours(std::optional<domain::QuietHours> quietHours);

  concurrency::Async<void> noteActivity(std::optional<std::string> objectKey, qv::Timestamp at);
  // False when, by the loaded settings, noteActivity() would change nothing: no key, or no rule of the
  // object whose stamp is due. True while the first load is not over. Callable from any thread.
  bool needsActivityNote(const std::optional<std::string>& objectKey, qv::Timestamp at) const;

  concurrency::Async<std::int64_t> retire(std::string objectKey);
  concurrency::Async<std::int64_t> retire(std::set<std::string> objectKeys);
  // Does not load: its caller has.
  concurrency::Async<std::int64_t> retireWhere(RuleTest test);
  // Retires rules of objects that are gone, or unknown and silent for the retention period.
  concurrency::Async<std::int64_t> sweep();

  // Ids retired since start, oldest first.
  concurrency::Async<std::vector<domain::RuleID>> retiredIDs();

  // Drops new-device rules that would switch the announcement off or narrow it to one object.
  static domain::NotificationSettings normalized(domain::NotificationSettings settings);

 private:
  void installPresence(std::shared_ptr<const ObjectPresenceChecking> presence);
  concurrency::Async<void> loadOnStrand();
  domain::NotificationSettings currentSettings() const { return settings_; }
  RuleEvaluator currentEvaluator() const { return {settings_, calendar_}; }
  RuleDecision decide(domain::DomainEvent event, qv::Timestamp at) const;
  concurrency::Async<void> updateOnStrand(domain::NotificationSettings settings);
  concurrency::Async<void> replaceRules(bool enabled, domain::EventKindDiscriminator kind,
                                        std::optional<std::string> objectKey);
  concurrency::Async<void> quietHoursOnStrand(std::optional<domain::QuietHours> quietHours);
  concurrency::Async<void> noteActivityOnStrand(std::optional<std::string> objectKey, qv::Timestamp at);
  concurrency::Async<std::int64_t> retireKeysOnStrand(std::set<std::string> objectKeys);
  concurrency::Async<std::int64_t> retireOnStrand(RuleTest test);
  concurrency::Async<std::int64_t> sweepOnStrand();
  std::vector<domain::RuleID> retiredList() const { return {retired_.begin(), retired_.end()}; }
  // Publishes the settings to readers off the strand; called after the load and before each save.
  void publish();
  concurrency::Async<void> save();

  domain::NotificationSettings settings_;
  std::shared_ptr<Storage> storage_;
  domain::Calendar calendar_;
  Now now_;
  detail::LoadOnce loading_;
  std::shared_ptr<const ObjectPresenceChecking> presence_;
  std::deque<domain::RuleID> retired_;
  mutable std::mutex publishedMutex_;
  std::shared_ptr<const RuleEvaluator> published_;
};

}  // namespace qv::notifications
