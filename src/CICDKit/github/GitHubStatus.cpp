// GitHub's two status words to one status. The words are ASCII, so byte equality is also canonical equality.
#include "CICDKit/github/GitHubStatus.h"

#include <array>
#include <utility>

namespace qv::cicd::github {
namespace {

using domain::CIStatus;

constexpr std::array<std::pair<std::string_view, CIStatus>, 5> decidingStatuses{{
    {"queued", CIStatus::queued},
    {"pending", CIStatus::queued},
    {"requested", CIStatus::queued},
    {"waiting", CIStatus::awaitingDecision},
    {"in_progress", CIStatus::running},
}};

constexpr std::array<std::pair<std::string_view, CIStatus>, 8> conclusions{{
    {"success", CIStatus::succeeded},
    {"failure", CIStatus::failed},
    {"timed_out", CIStatus::failed},
    {"startup_failure", CIStatus::failed},
    {"cancelled", CIStatus::cancelled},
    {"stale", CIStatus::cancelled},
    {"action_required", CIStatus::awaitingDecision},
    {"skipped", CIStatus::skipped},
}};

template <std::size_t N>
std::optional<CIStatus> lookUp(const std::array<std::pair<std::string_view, CIStatus>, N>& table,
                               std::optional<std::string_view> word) {
  if (!word) return std::nullopt;
  for (const auto& [text, status] : table)
    if (text == *word) return status;
  return std::nullopt;
}

}  // namespace

CIStatus gitHubCIStatus(std::optional<std::string_view> status, std::optional<std::string_view> conclusion) {
  if (const auto decided = lookUp(decidingStatuses, status)) return *decided;
  return lookUp(conclusions, conclusion).value_or(CIStatus::attention);
}

std::string gitHubStatusText(std::optional<std::string_view> status,
                             std::optional<std::string_view> conclusion) {
  if (status && conclusion) return std::string(*status) + " \u00B7 " + std::string(*conclusion);
  if (status) return std::string(*status);
  if (conclusion) return std::string(*conclusion);
  return "unknown";
}

}  // namespace qv::cicd::github
