// GitLab's status words. They are ASCII, so byte equality is also canonical equality.
#include "CICDKit/gitlab/GitLabStatus.h"

#include <array>
#include <utility>

#include "core/Text.h"

namespace qv::cicd::gitlab {
namespace {

using domain::CIStatus;

constexpr std::array<std::pair<std::string_view, CIStatus>, 12> statuses{{
    {"created", CIStatus::queued},
    {"pending", CIStatus::queued},
    {"waiting_for_resource", CIStatus::queued},
    {"preparing", CIStatus::queued},
    {"scheduled", CIStatus::queued},
    {"running", CIStatus::running},
    {"success", CIStatus::succeeded},
    {"failed", CIStatus::failed},
    {"canceled", CIStatus::cancelled},
    {"canceling", CIStatus::cancelled},
    {"manual", CIStatus::awaitingDecision},
    {"skipped", CIStatus::skipped},
}};

}  // namespace

CIStatus gitLabCIStatus(std::optional<std::string_view> status) {
  if (!status) return CIStatus::attention;
  for (const auto& [word, mapped] : statuses)
    if (word == *status) return mapped;
  return CIStatus::attention;
}

qv::EnumSet<domain::CIJobAction> gitLabJobActions(std::optional<std::string_view> status, CIStatus mapped) {
  if (status && qv::text::lower(*status) == "manual") return {domain::CIJobAction::play};
  if (domain::isActive(mapped)) return {domain::CIJobAction::cancel};
  if (mapped == CIStatus::skipped) return {};
  return {domain::CIJobAction::retry};
}

}  // namespace qv::cicd::gitlab
