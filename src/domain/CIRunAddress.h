// What events need of the CI/CD model: the provider-neutral status and the address of a run.
#pragma once

#include <optional>
#include <string>

#include "core/Enum.h"
#include "core/Id.h"
#include "core/Uuid.h"

namespace qv::domain {

QV_ENUM(CIStatus, queued, running, succeeded, failed, cancelled, attention, awaitingDecision, skipped)

using CIAccountID = qv::Id<struct CIAccountIDTag, qv::Uuid>;
using CIPipelineID = qv::Id<struct CIPipelineIDTag, std::string>;
using CIProjectID = qv::Id<struct CIProjectIDTag, std::string>;
using CIRunID = qv::Id<struct CIRunIDTag, std::string>;
using CIJobID = qv::Id<struct CIJobIDTag, std::string>;

struct CIRunAddress {
  CIAccountID account;
  CIPipelineID pipeline;
  std::optional<CIProjectID> project;
  std::optional<CIRunID> run;
  std::optional<CIJobID> job;

  // "pipeline:<ACCOUNT UUID>:<pipeline>", the same text as a pipeline event subject's object key.
  std::string pipelineKey() const { return "pipeline:" + account.rawValue.text() + ":" + pipeline.rawValue; }

  friend bool operator==(const CIRunAddress&, const CIRunAddress&) = default;
};

}  // namespace qv::domain
