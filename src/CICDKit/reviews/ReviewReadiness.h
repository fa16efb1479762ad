// Whether a pull or merge request can be merged now, what stops it and what only deserves a look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Variant.h"

namespace qv::cicd {

namespace ReviewBlockerCase {
QV_UNIT_CASE(closed)
QV_UNIT_CASE(merged)
QV_UNIT_CASE(locked)
QV_UNIT_CASE(draft)
QV_UNIT_CASE(conflicts)
QV_UNIT_CASE(behindTarget)
struct checksFailing {
  static constexpr std::string_view caseName = "checksFailing";
  std::vector<std::string> names;
  friend bool operator==(const checksFailing&, const checksFailing&) = default;
};
struct checksPending {
  static constexpr std::string_view caseName = "checksPending";
  std::vector<std::string> names;
  friend bool operator==(const checksPending&, const checksPending&) = default;
};
// Checks the target's rules demand of which the request has none at all.
struct requiredChecksMissing {
  static constexpr std::string_view caseName = "requiredChecksMissing";
  std::vector<std::string> names;
  friend bool operator==(const requiredChecksMissing&, const requiredChecksMissing&) = default;
};
// `required` is absent when the number cannot be seen.
struct approvalsMissing {
  static constexpr std::string_view caseName = "approvalsMissing";
  std::optional<std::int64_t> required;
  std::int64_t given = 0;
  friend bool operator==(const approvalsMissing&, const approvalsMissing&) = default;
};
struct changesRequested {
  static constexpr std::string_view caseName = "changesRequested";
  std::vector<std::string> logins;
  friend bool operator==(const changesRequested&, const changesRequested&) = default;
};
QV_UNIT_CASE(codeOwnerReviewRequired)
struct discussionsUnresolved {
  static constexpr std::string_view caseName = "discussionsUnresolved";
  std::optional<std::int64_t> count;
  friend bool operator==(const discussionsUnresolved&, const discussionsUnresolved&) = default;
};
QV_UNIT_CASE(noMergePermission)
QV_UNIT_CASE(computing)
// The host's own word for a refusal no other case models.
struct providerSays {
  static constexpr std::string_view caseName = "providerSays";
  std::string status;
  friend bool operator==(const providerSays&, const providerSays&) = default;
};
}  // namespace ReviewBlockerCase

using ReviewBlocker =
    std::variant<ReviewBlockerCase::closed, ReviewBlockerCase::merged, ReviewBlockerCase::locked,
                 ReviewBlockerCase::draft, ReviewBlockerCase::conflicts, ReviewBlockerCase::behindTarget,
                 ReviewBlockerCase::checksFailing, ReviewBlockerCase::checksPending,
                 ReviewBlockerCase::requiredChecksMissing, ReviewBlockerCase::approvalsMissing,
                 ReviewBlockerCase::changesRequested, ReviewBlockerCase::codeOwnerReviewRequired,
                 ReviewBlockerCase::discussionsUnresolved, ReviewBlockerCase::noMergePermission,
                 ReviewBlockerCase::computing, ReviewBlockerCase::providerSays>;

struct ReviewReadiness {
  enum class Verdict : std::uint8_t { mergeable, mergeableWithWarnings, blocked, computing, notOpen };

  Verdict verdict = Verdict::computing;
  // In the order the evaluation found them.
  std::vector<ReviewBlocker> blockers;
  std::vector<ReviewBlocker> warnings;

  friend bool operator==(const ReviewReadiness&, const ReviewReadiness&) = default;
};

// The texts without later repeats (exact comparison), first occurrences in their order.
std::vector<std::string> uniqueNames(const std::vector<std::string>& names);

}  // namespace qv::cicd

template <>
struct std::hash<qv::cicd::ReviewBlocker> {
  std::size_t operator()(const qv::cicd::ReviewBlocker& blocker) const noexcept;
};
