// Whether one domain event is announced to the owner's devices at one instant, and why not.
#pragma once

#include <optional>
#include <variant>

#include "core/Time.h"
#include "core/Variant.h"
#include "domain/Calendar.h"
#include "domain/DomainEvent.h"
#include "domain/NotificationRule.h"

namespace qv::notifications {

namespace SuppressionReasonCase {
// The rule that governs the event is switched off.
struct disabledByRule {
  domain::RuleID rule;
  friend bool operator==(const disabledByRule&, const disabledByRule&) = default;
};
// No rule governs the event and its kind is off unless a rule turns it on.
struct disabledByDefault {
  domain::EventKindDiscriminator kind = domain::EventKindDiscriminator::unknown;
  friend bool operator==(const disabledByDefault&, const disabledByDefault&) = default;
};
QV_UNIT_CASE(quietHours)
// The same kind about the same subject was announced a moment ago.
QV_UNIT_CASE(repeated)
}  // namespace SuppressionReasonCase

using SuppressionReason =
    std::variant<SuppressionReasonCase::disabledByRule, SuppressionReasonCase::disabledByDefault,
                 SuppressionReasonCase::quietHours, SuppressionReasonCase::repeated>;

namespace RuleDecisionCase {
QV_UNIT_CASE(deliver)
struct suppress {
  SuppressionReason reason;
  friend bool operator==(const suppress&, const suppress&) = default;
};
}  // namespace RuleDecisionCase

using RuleDecision = std::variant<RuleDecisionCase::deliver, RuleDecisionCase::suppress>;

// Settings plus the calendar quiet hours are read in; a plain value usable anywhere.
struct RuleEvaluator {
  domain::NotificationSettings settings;
  domain::Calendar calendar;

  RuleDecision decide(const domain::DomainEvent& event, qv::Timestamp at) const;
  // An object rule for the event's subject wins over a kind-wide rule; among equals the first listed.
  std::optional<domain::NotificationRule> matchingRule(const domain::DomainEvent& event) const;
};

}  // namespace qv::notifications
