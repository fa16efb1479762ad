// The readiness vocabulary's helpers.
#include "CICDKit/reviews/ReviewReadiness.h"

#include <algorithm>
#include <functional>

#include "core/Hash.h"

namespace qv::cicd {

std::vector<std::string> uniqueNames(const std::vector<std::string>& names) {
  std::vector<std::string> unique;
  for (const auto& name : names)
    if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(name);
  return unique;
}

}  // namespace qv::cicd

namespace {

void hashNames(std::size_t& seed, const std::vector<std::string>& names) {
  for (const auto& name : names) qv::hashCombine(seed, std::hash<std::string>{}(name));
  qv::hashCombine(seed, names.size());
}

void hashCount(std::size_t& seed, const std::optional<std::int64_t>& count) {
  qv::hashCombine(seed, count ? std::hash<std::int64_t>{}(*count) : 0x5bd1e995u);
  qv::hashCombine(seed, count.has_value());
}

}  // namespace

std::size_t std::hash<qv::cicd::ReviewBlocker>::operator()(const qv::cicd::ReviewBlocker& blocker) const noexcept {
  namespace Case = qv::cicd::ReviewBlockerCase;
  std::size_t seed = blocker.index();
  std::visit(qv::overloaded{
                 [&](const Case::checksFailing& value) { hashNames(seed, value.names); },
                 [&](const Case::checksPending& value) { hashNames(seed, value.names); },
                 [&](const Case::requiredChecksMissing& value) { hashNames(seed, value.names); },
                 [&](const Case::changesRequested& value) { hashNames(seed, value.logins); },
                 [&](const Case::approvalsMissing& value) {
                   hashCount(seed, value.required);
                   qv::hashCombine(seed, std::hash<std::int64_t>{}(value.given));
                 },
                 [&](const Case::discussionsUnresolved& value) { hashCount(seed, value.count); },
                 [&](const Case::providerSays& value) {
                   qv::hashCombine(seed, std::hash<std::string>{}(value.status));
                 },
                 [](const auto&) {},
             },
             blocker);
  return seed;
}
