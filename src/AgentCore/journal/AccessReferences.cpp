// Remembering, evicting and resolving access references.
#include "AgentCore/journal/AccessReferences.h"

namespace qv::agent {

namespace {

// Between the parts of a joined detail: a blank, a middle dot and a blank.
constexpr std::string_view detailSeparator = " \u00B7 ";

bool isIdentifierText(const std::optional<std::string>& text) {
  return text && Uuid::parse(*text).has_value();
}

}  // namespace

void AccessReferences::remember(const AccessSubject& subject, const Uuid& identifier) {
  std::lock_guard lock(mutex_);
  if (auto known = state_.places.find(identifier); known != state_.places.end()) {
    const auto& kept = known->second;
    known->second = AccessSubject{.workspace = kept.workspace ? kept.workspace : subject.workspace,
                                  .path = kept.path ? kept.path : subject.path,
                                  .detail = kept.detail ? kept.detail : subject.detail};
    return;
  }
  state_.places.emplace(identifier, subject);
  state_.order.push_back(identifier);
  if (static_cast<std::int64_t>(state_.order.size()) > capacity_) {
    state_.places.erase(state_.order.front());
    state_.order.pop_front();
  }
}

std::optional<AccessSubject> AccessReferences::subject(const Uuid& identifier) const {
  std::lock_guard lock(mutex_);
  auto found = state_.places.find(identifier);
  if (found == state_.places.end()) return std::nullopt;
  return found->second;
}

std::optional<AccessSubject> AccessReferences::resolve(const std::optional<AccessSubject>& peeked) const {
  if (!peeked || !peeked->reference) return peeked;
  auto identifier = Uuid::parse(*peeked->reference);
  if (!identifier) return peeked;
  auto remembered = subject(*identifier);
  if (!remembered) return peeked;
  auto resolved = *peeked;
  if (!resolved.workspace) resolved.workspace = remembered->workspace;
  if (!resolved.path) resolved.path = remembered->path;
  if (remembered->detail && peeked->detail)
    resolved.detail = *remembered->detail + std::string(detailSeparator) + *peeked->detail;
  else if (remembered->detail)
    resolved.detail = remembered->detail;
  return resolved;
}

std::optional<std::string> AccessSubject::referenceKey() const {
  if (reference) return reference;
  if (isIdentifierText(detail)) return detail;
  return std::nullopt;
}

std::optional<std::string> AccessSubject::readableDetail() const {
  if (isIdentifierText(detail)) return std::nullopt;
  return detail;
}

}  // namespace qv::agent
