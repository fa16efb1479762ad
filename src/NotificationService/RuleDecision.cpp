// The rule evaluator: new devices always, then the governing rule, the kind's default and quiet hours.
#include "NotificationService/RuleDecision.h"

namespace qv::notifications {

using domain::EventKindDiscriminator;

std::optional<domain::NotificationRule> RuleEvaluator::matchingRule(const domain::DomainEvent& event) const {
  const auto kind = domain::discriminator(event.kind);
  const auto key = domain::objectKey(event.subject);
  const domain::NotificationRule* kindWide = nullptr;
  for (const auto& rule : settings.rules) {
    if (rule.kind != kind) continue;
    if (rule.subject.objectKey) {
      if (key && *rule.subject.objectKey == *key) return rule;
    } else if (kindWide == nullptr) {
      kindWide = &rule;
    }
  }
  if (kindWide != nullptr) return *kindWide;
  return std::nullopt;
}

RuleDecision RuleEvaluator::decide(const domain::DomainEvent& event, qv::Timestamp at) const {
  const auto kind = domain::discriminator(event.kind);
  if (domain::bypassesNotificationRules(kind)) return RuleDecisionCase::deliver{};
  if (auto rule = matchingRule(event)) {
    if (!rule->isEnabled) return RuleDecisionCase::suppress{SuppressionReasonCase::disabledByRule{rule->id}};
  } else if (!domain::isNotifiedByDefault(kind)) {
    return RuleDecisionCase::suppress{SuppressionReasonCase::disabledByDefault{kind}};
  }
  if (settings.quietHours && settings.quietHours->contains(at, calendar))
    return RuleDecisionCase::suppress{SuppressionReasonCase::quietHours{}};
  return RuleDecisionCase::deliver{};
}

}  // namespace qv::notifications
