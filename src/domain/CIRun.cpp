// Derived values of CI runs, jobs, steps and refs, and the arrangement of a project's refs.
#include "domain/CIRun.h"

#include <algorithm>
#include <compare>
#include <memory>

#include "core/LocalizedOrder.h"

namespace qv::domain {
namespace {

std::optional<CISeconds> span(const std::optional<qv::Timestamp>& start,
                              const std::optional<qv::Timestamp>& end) {
  if (!start || !end) return std::nullopt;
  return std::chrono::duration_cast<CISeconds>(*end - *start);
}

bool concluded(CIStatus status, const std::optional<qv::Timestamp>& startedAt) {
  if (status == CIStatus::cancelled) return startedAt.has_value();
  return status == CIStatus::succeeded || status == CIStatus::failed || status == CIStatus::attention;
}

std::string firstSeven(const std::string& text) {
  return text.substr(0, std::min<std::size_t>(7, text.size()));
}

std::optional<qv::Timestamp> commitDate(const CIRef& ref) {
  return ref.lastCommit ? ref.lastCommit->committedAt : std::nullopt;
}

}  // namespace

std::optional<CISeconds> CIRun::duration() const {
  return span(startedAt, finishedAt);
}
std::string CIRun::shortCommit() const {
  return firstSeven(commit);
}
bool CIRun::hasConcluded() const {
  return concluded(status, startedAt);
}
CIRunAddress CIRun::address() const {
  return CIRunAddress{accountID, pipelineID, projectID, id, std::nullopt};
}

std::optional<CISeconds> CIStep::duration() const {
  return span(startedAt, finishedAt);
}

bool CIJob::hasConcluded() const {
  return concluded(status, startedAt);
}
std::optional<CISeconds> CIJob::duration() const {
  return span(startedAt, finishedAt);
}

std::optional<CIStep> CIJob::focusStep() const {
  const auto withStatus = [this](CIStatus wanted) -> std::optional<CIStep> {
    const auto found = std::ranges::find(steps, wanted, &CIStep::status);
    if (found == steps.end()) return std::nullopt;
    return *found;
  };
  if (auto running = withStatus(CIStatus::running)) return running;
  if (status == CIStatus::failed || status == CIStatus::attention) return withStatus(CIStatus::failed);
  return std::nullopt;
}

CIRunAddress CIJob::address(const CIRun& run) const {
  auto address = run.address();
  address.job = id;
  return address;
}

std::string CIJobVariable::description() const {
  return "CIJobVariable(" + key + "=<redacted>)";
}

bool CIJobVariable::isValidKey(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

std::string CICommit::shortSHA() const {
  return firstSeven(sha);
}

std::string CIRef::id() const {
  return std::string(qv::rawValue(kind)) + ":" + name;
}

bool CIRef::sortsBefore(const CIRef& a, const CIRef& b) {
  if (a.isDefault != b.isDefault) return a.isDefault;
  const auto dateA = commitDate(a), dateB = commitDate(b);
  if (dateA && dateB && *dateA != *dateB) return *dateA > *dateB;
  if (dateA.has_value() != dateB.has_value()) return dateA.has_value();
  return qv::text::compareLocalizedStandard(a.name, b.name) < 0;
}

std::vector<CIRef> CIRef::arranged(std::vector<CIRef> refs, std::string_view defaultBranch) {
  if (!defaultBranch.empty()) {
    bool found = false;
    for (auto& ref : refs) {
      ref.isDefault = ref.kind == Kind::branch && ref.name == defaultBranch;
      found = found || ref.isDefault;
    }
    if (!found) refs.push_back(CIRef{std::string(defaultBranch), Kind::branch, true, std::nullopt});
  }
  std::ranges::stable_sort(refs, &CIRef::sortsBefore);
  return refs;
}

}  // namespace qv::domain
