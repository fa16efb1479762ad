// The operation ledger: completions by key, the oldest dropped beyond the limit.
#include "processes/OperationLedger.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace qv::processes {

bool operator<(const OperationLedger::Key& a, const OperationLedger::Key& b) {
  return std::tie(a.token.rawValue, a.scope) < std::tie(b.token.rawValue, b.scope);
}

OperationLedger::OperationLedger(std::int64_t limit) : limit_(limit) {}

std::optional<OperationLedger::Completion> OperationLedger::completion(const Key& key) const {
  auto found = completed_.find(key);
  if (found == completed_.end()) return std::nullopt;
  return found->second;
}

void OperationLedger::record(const Key& key, qv::Timestamp moment,
                             std::optional<domain::ManagedProcessID> owner) {
  completed_.insert_or_assign(key, Completion{moment, std::move(owner)});
  auto excess = static_cast<std::int64_t>(completed_.size()) - limit_;
  if (excess <= 0) return;
  std::vector<std::map<Key, Completion>::iterator> byMoment;
  for (auto entry = completed_.begin(); entry != completed_.end(); ++entry) byMoment.push_back(entry);
  std::nth_element(byMoment.begin(), byMoment.begin() + (excess - 1), byMoment.end(),
                   [](const auto& a, const auto& b) { return a->second.moment < b->second.moment; });
  std::vector<Key> dropped;
  for (std::int64_t index = 0; index < excess; ++index) dropped.push_back(byMoment[index]->first);
  for (const auto& key : dropped) completed_.erase(key);
}

void OperationLedger::releaseOwner(const domain::ManagedProcessID& owner) {
  for (auto& [key, completion] : completed_)
    if (completion.owner == owner) completion.owner.reset();
}

std::int64_t OperationLedger::size() const {
  return static_cast<std::int64_t>(completed_.size());
}

}  // namespace qv::processes
