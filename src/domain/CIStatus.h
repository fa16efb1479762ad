// The provider-neutral status of CI runs, jobs and steps, and what a pipeline's provider lets us do with it.
#pragma once

#include <optional>
#include <span>

#include "core/Enum.h"
#include "core/Record.h"

namespace qv::domain {

QV_ENUM(CIStatus, queued, running, succeeded, failed, cancelled, attention, awaitingDecision, skipped)

// Succeeded, failed, cancelled or attention.
bool isFinal(CIStatus status);
// Queued or running.
bool isActive(CIStatus status);
// Failed or attention.
bool isFailure(CIStatus status);

// One overall status for the statuses of a run's parts, given the status reported for the whole, if any.
// None for an empty list. A pending decision holds the whole only while nothing else says it has moved on.
std::optional<CIStatus> rollUp(std::span<const CIStatus> statuses, std::optional<CIStatus> reported);

// Whether a manual start of a pipeline names a branch or tag.
QV_ENUM(CIRefRequirement, required, optional, unsupported)

struct CIPipelineCapabilities {
  bool canDispatch = false;
  bool canCancelRun = false;
  bool canRerunRun = false;
  bool rerunsFailedJobsOnly = false;
  bool deliversLogIncrementally = false;
  CIRefRequirement refRequirement = CIRefRequirement::required;
  // The later settings came after the first six were stored: absent, they read as false.
  bool canRerunFailedJobsOnly = false;
  bool reportsRunParameters = false;
  bool acceptsJobVariables = false;
  bool canRerunWithDebugLogging = false;
  bool acceptsExtraParameters = false;

  // Nothing offered: the value of pipelines the agent forms itself rather than reads from a provider.
  static const CIPipelineCapabilities none;

  friend bool operator==(const CIPipelineCapabilities&, const CIPipelineCapabilities&) = default;
};
QV_RECORD_FIELDS(CIPipelineCapabilities, qv::field("canDispatch", &CIPipelineCapabilities::canDispatch),
                 qv::field("canCancelRun", &CIPipelineCapabilities::canCancelRun),
                 qv::field("canRerunRun", &CIPipelineCapabilities::canRerunRun),
                 qv::field("rerunsFailedJobsOnly", &CIPipelineCapabilities::rerunsFailedJobsOnly),
                 qv::field("deliversLogIncrementally", &CIPipelineCapabilities::deliversLogIncrementally),
                 qv::field("refRequirement", &CIPipelineCapabilities::refRequirement),
                 qv::field("canRerunFailedJobsOnly", &CIPipelineCapabilities::canRerunFailedJobsOnly,
                           qv::Presence::defaulted),
                 qv::field("reportsRunParameters", &CIPipelineCapabilities::reportsRunParameters,
                           qv::Presence::defaulted),
                 qv::field("acceptsJobVariables", &CIPipelineCapabilities::acceptsJobVariables,
                           qv::Presence::defaulted),
                 qv::field("canRerunWithDebugLogging", &CIPipelineCapabilities::canRerunWithDebugLogging,
                           qv::Presence::defaulted),
                 qv::field("acceptsExtraParameters", &CIPipelineCapabilities::acceptsExtraParameters,
                           qv::Presence::defaulted))
QV_CHECK_RECORD(CIPipelineCapabilities, canDispatch, canCancelRun, canRerunRun, rerunsFailedJobsOnly,
                deliversLogIncrementally, refRequirement, canRerunFailedJobsOnly, reportsRunParameters,
                acceptsJobVariables, canRerunWithDebugLogging, acceptsExtraParameters)

}  // namespace qv::domain
