// The owner's notification rules per event kind and object, and the daily quiet hours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/Integers.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/Calendar.h"
#include "domain/DomainEvent.h"
#include "domain/Identifiers.h"

namespace qv::domain {

namespace EventSubjectFilterCase {
QV_UNIT_CASE(any)
// Subjects whose object key equals this one exactly.
struct object {
  std::string key;
  friend bool operator==(const object&, const object&) = default;
};
}  // namespace EventSubjectFilterCase

using EventSubjectFilter = std::variant<EventSubjectFilterCase::any, EventSubjectFilterCase::object>;

bool matches(const EventSubjectFilter& filter, const EventSubject& subject);

// The stored form of a filter: no key stands for every object.
struct EventSubjectFilterDTO {
  std::optional<std::string> objectKey;

  friend bool operator==(const EventSubjectFilterDTO&, const EventSubjectFilterDTO&) = default;
};

QV_RECORD(EventSubjectFilterDTO, objectKey)

// A daily window in minutes after local midnight; the end minute is outside. A start after the end
// runs over midnight, and equal values mean no quiet time. Values are kept unchecked.
struct QuietHours {
  std::int64_t startMinute = 0;
  std::int64_t endMinute = 0;

  static QuietHours fromHours(std::int64_t startHour, std::int64_t endHour) {
    return {qv::saturatingMul<std::int64_t>(startHour, 60), qv::saturatingMul<std::int64_t>(endHour, 60)};
  }

  // Seconds are ignored: 22:59:59 is minute 1379.
  bool contains(qv::Timestamp moment, const Calendar& calendar) const;

  friend bool operator==(const QuietHours&, const QuietHours&) = default;
};

QV_RECORD(QuietHours, startMinute, endMinute)

struct NotificationRule {
  RuleID id;
  // A rule of kind unknown governs no event.
  EventKindDiscriminator kind = EventKindDiscriminator::unknown;
  EventSubjectFilterDTO subject;
  bool isEnabled = false;
  std::optional<qv::Timestamp> lastActivityAt;

  // The filter for every object of the kind.
  static const EventSubjectFilterDTO anySubject;

  EventSubjectFilter subjectFilter() const;
  NotificationRule withLastActivity(std::optional<qv::Timestamp> time) const;

  friend bool operator==(const NotificationRule&, const NotificationRule&) = default;
};

inline const EventSubjectFilterDTO NotificationRule::anySubject{};

QV_RECORD(NotificationRule, id, kind, subject, isEnabled, lastActivityAt)

struct NotificationSettings {
  // The order decides which rule governs an event.
  std::vector<NotificationRule> rules;
  std::optional<QuietHours> quietHours;

  static const NotificationSettings empty;

  friend bool operator==(const NotificationSettings&, const NotificationSettings&) = default;
};

inline const NotificationSettings NotificationSettings::empty{};

QV_RECORD(NotificationSettings, rules, quietHours)

}  // namespace qv::domain
