// Matching subject filters and testing quiet hours.
#include "domain/NotificationRule.h"

namespace qv::domain {

bool matches(const EventSubjectFilter& filter, const EventSubject& subject) {
  const auto* object = qv::as<EventSubjectFilterCase::object>(filter);
  if (!object) return true;
  const auto key = objectKey(subject);
  return key && *key == object->key;
}

bool QuietHours::contains(qv::Timestamp moment, const Calendar& calendar) const {
  const auto time = calendar.timeOfDay(moment).value_or(Calendar::TimeOfDay{});
  const std::int64_t minute = std::int64_t{time.hour} * 60 + time.minute;
  if (startMinute == endMinute) return false;
  if (startMinute < endMinute) return startMinute <= minute && minute < endMinute;
  return minute >= startMinute || minute < endMinute;
}

EventSubjectFilter NotificationRule::subjectFilter() const {
  if (subject.objectKey) return EventSubjectFilterCase::object{*subject.objectKey};
  return EventSubjectFilterCase::any{};
}

NotificationRule NotificationRule::withLastActivity(std::optional<qv::Timestamp> time) const {
  NotificationRule copy = *this;
  copy.lastActivityAt = time;
  return copy;
}

}  // namespace qv::domain
