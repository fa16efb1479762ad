// Equality and hashing of tool progress under canonical equivalence.
#include "domain/ToolProgress.h"

#include "core/Hash.h"
#include "core/Text.h"

namespace qv::domain {

namespace {
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || qv::text::canonicalEqual(*a, *b);
}
}  // namespace

const ToolProgress& ToolProgress::empty() {
  static const ToolProgress shared{};
  return shared;
}

bool operator==(const ToolProgress& a, const ToolProgress& b) {
  return sameText(a.status, b.status) && sameText(a.details, b.details) && sameText(a.action, b.action) &&
         sameText(a.actionDetail, b.actionDetail) && sameText(a.text, b.text);
}

}  // namespace qv::domain

std::size_t std::hash<qv::domain::ToolProgress>::operator()(const qv::domain::ToolProgress& progress) const noexcept {
  std::size_t seed = 0;
  for (const auto* field : {&progress.status, &progress.details, &progress.action, &progress.actionDetail, &progress.text}) {
    qv::hashCombine(seed, field->has_value() ? 1 : 0);
    if (*field) qv::hashCombine(seed, qv::text::canonicalHash(**field));
  }
  return seed;
}
