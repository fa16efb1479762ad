// The review values' derived properties.
#include "CICDKit/reviews/ReviewValues.h"

#include <algorithm>

namespace qv::cicd {

std::optional<ReviewHost> reviewHostForKind(domain::CIProviderKind kind) {
  switch (kind) {
    case domain::CIProviderKind::githubActions:
      return ReviewHost::github;
    case domain::CIProviderKind::gitlabCI:
      return ReviewHost::gitlab;
    case domain::CIProviderKind::jenkins:
    case domain::CIProviderKind::teamCity:
      break;
  }
  return std::nullopt;
}

std::string_view writeScope(ReviewHost host) { return host == ReviewHost::github ? "repo" : "api"; }

std::string_view readScope(ReviewHost host) { return host == ReviewHost::github ? "repo" : "read_api"; }

ReviewLabel ReviewLabel::make(std::string name, std::optional<std::string> color) {
  if (color) {
    const auto first = color->find_first_not_of('#');
    if (first == std::string::npos) {
      color->clear();
    } else {
      color->erase(color->find_last_not_of('#') + 1);
      color->erase(0, first);
    }
  }
  return ReviewLabel{std::move(name), std::move(color)};
}

std::optional<std::int64_t> ReviewApprovals::missing() const {
  if (!required) return std::nullopt;
  // Compared before subtracting: a host's count can be any 64-bit number.
  return *required > given() ? *required - given() : 0;
}

bool ReviewCheck::isFailing() const {
  return !allowsFailure && (status == domain::CIStatus::failed || status == domain::CIStatus::cancelled);
}

bool ReviewCheck::isPending() const {
  return status == domain::CIStatus::queued || status == domain::CIStatus::running ||
         status == domain::CIStatus::awaitingDecision;
}

void sortChecksByUrgency(std::vector<ReviewCheck>& checks) {
  const auto urgency = [](const ReviewCheck& check) { return check.isFailing() ? 0 : check.isPending() ? 1 : 2; };
  std::stable_sort(checks.begin(), checks.end(),
                   [&](const ReviewCheck& a, const ReviewCheck& b) { return urgency(a) < urgency(b); });
}

}  // namespace qv::cicd
