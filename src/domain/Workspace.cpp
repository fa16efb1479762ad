// Canonical access policies and the mode of a path inside a workspace.
#include "domain/Workspace.h"

#include <algorithm>
#include <map>

#include "core/Text.h"

namespace qv::domain {

std::optional<AccessRule> AccessRule::fromComponents(const std::vector<std::string>& components, AccessMode mode) {
  auto normalized = PathNormalizer::normalizeComponents(components);
  if (normalized) return AccessRule{std::move(*normalized), mode};
  if (mode == AccessMode::readOnly) return AccessRule{{}, mode};
  return std::nullopt;
}

std::optional<AccessRule> AccessRule::fromPath(std::string_view path, AccessMode mode) {
  auto normalized = PathNormalizer::normalize(path);
  if (!normalized) return std::nullopt;
  return AccessRule{std::move(*normalized), mode};
}

namespace {

// Component lists in string order of their Unicode scalars after canonical normalisation.
bool componentsOrderBefore(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t index = 0; index < a.size(); ++index) {
    if (qv::text::canonicalEqual(a[index], b[index])) continue;
    // UTF-8 byte order is Unicode scalar order.
    return qv::text::nfc(a[index]) < qv::text::nfc(b[index]);
  }
  return false;
}

std::vector<std::string> canonicalKey(const std::vector<std::string>& components) {
  std::vector<std::string> key;
  key.reserve(components.size());
  for (const auto& component : components) key.push_back(qv::text::nfc(component));
  return key;
}

}  // namespace

AccessPolicy AccessPolicy::build(AccessMode base, const std::vector<AccessRule>& rules) {
  // Component lists are looked up by their NFC forms, which are equal exactly when the lists are
  // canonically equal; the lists themselves are kept as given.
  std::vector<AccessRule> given;
  std::map<std::vector<std::string>, std::size_t> givenIndex;
  for (const auto& rule : rules) {
    if (rule.components.empty()) {
      base = rule.mode;
      continue;
    }
    const auto [entry, isNew] = givenIndex.emplace(canonicalKey(rule.components), given.size());
    if (isNew)
      given.push_back(rule);
    else
      given[entry->second].mode = rule.mode;
  }

  std::vector<AccessRule> canonical;
  std::map<std::vector<std::string>, std::size_t> canonicalIndex;
  for (const auto& rule : given) {
    auto normalized = AccessRule::fromComponents(rule.components, rule.mode);
    if (!normalized) continue;
    const auto [entry, isNew] = canonicalIndex.emplace(canonicalKey(normalized->components), canonical.size());
    if (isNew)
      canonical.push_back(std::move(*normalized));
    else
      canonical[entry->second].mode = narrowed(canonical[entry->second].mode, normalized->mode);
  }
  std::stable_sort(canonical.begin(), canonical.end(),
                   [](const AccessRule& a, const AccessRule& b) { return componentsOrderBefore(a.components, b.components); });
  return AccessPolicy{base, std::move(canonical)};
}

AccessMode AccessPolicy::mode(const std::vector<std::string>& components) const {
  AccessMode result = base;
  std::size_t bestLength = 0;
  bool found = false;
  for (const auto& rule : rules) {
    if (!componentListStartsWith(components, rule.components)) continue;
    if (!found || rule.components.size() > bestLength) {
      result = rule.mode;
      bestLength = rule.components.size();
      found = true;
    }
  }
  return result;
}

bool AccessPolicy::hasReadOnlyParts() const {
  return base == AccessMode::readOnly ||
         std::any_of(rules.begin(), rules.end(), [](const AccessRule& rule) { return rule.mode == AccessMode::readOnly; });
}

}  // namespace qv::domain
