// The instant, devices and events the notification tests are written around.
#pragma once

#include <optional>
#include <utility>

#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/DomainEvent.h"
#include "domain/Identifiers.h"

namespace qv::notifications::testing {

// 2023-11-14 22:13:20 UTC.
inline const qv::Timestamp epoch = qv::timestampFromMicroseconds(1'700'000'000'000'000);
inline const domain::DeviceID phone{"phone"};
inline const domain::DeviceID tablet{"tablet"};

// An event of `kind` about `subject`, stamped at the epoch.
inline domain::DomainEvent event(domain::EventKind kind,
                                 domain::EventSubject subject = domain::EventSubjectCase::none{}) {
  return {domain::EventID(qv::Uuid::random()), std::move(kind), epoch, std::move(subject), std::nullopt};
}

}  // namespace qv::notifications::testing
