// The identifiers of CI accounts, projects, pipelines, runs and jobs, and the address of a run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Id.h"
#include "core/Record.h"
#include "core/Uuid.h"
#include "domain/CIStatus.h"

namespace qv::domain {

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

  // The address a pipeline subject key names: "pipeline:", a UUID text, ":" and a non-empty pipeline
  // (which may itself hold ":"), with the project, run and job given. None for any other key.
  static std::optional<CIRunAddress> fromSubjectKey(std::optional<std::string_view> subjectKey,
                                                    std::optional<std::string> project = std::nullopt,
                                                    std::optional<std::string> run = std::nullopt,
                                                    std::optional<std::string> job = std::nullopt) {
    constexpr std::string_view prefix = "pipeline:";
    if (!subjectKey || !subjectKey->starts_with(prefix)) return std::nullopt;
    const std::string_view rest = subjectKey->substr(prefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos || colon + 1 == rest.size()) return std::nullopt;
    const auto account = qv::Uuid::parse(rest.substr(0, colon));
    if (!account) return std::nullopt;
    CIRunAddress address{
        CIAccountID{*account}, CIPipelineID{std::string(rest.substr(colon + 1))}, {}, {}, {}};
    if (project) address.project = CIProjectID{std::move(*project)};
    if (run) address.run = CIRunID{std::move(*run)};
    if (job) address.job = CIJobID{std::move(*job)};
    return address;
  }

  friend bool operator==(const CIRunAddress&, const CIRunAddress&) = default;
};
QV_RECORD(CIRunAddress, account, pipeline, project, run, job)

}  // namespace qv::domain
