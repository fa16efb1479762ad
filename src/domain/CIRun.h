// Runs of CI pipelines, their jobs and steps, the actions on jobs, and the branches and tags runs are for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "domain/CIRunAddress.h"
#include "domain/CIStatus.h"
#include "domain/Url.h"

namespace qv::domain {

// A span in seconds with fractions; negative when the end was reported before the start.
using CISeconds = std::chrono::duration<double>;

struct CIRun {
  CIRunID id;
  CIPipelineID pipelineID;
  CIProjectID projectID;
  CIAccountID accountID;
  std::int64_t number = 0;
  std::string title;
  CIStatus status = CIStatus::queued;
  std::string providerStatus;
  std::string branch;
  std::string commit;
  std::string trigger;
  std::optional<std::string> actor;
  qv::Timestamp createdAt{};
  std::optional<qv::Timestamp> startedAt;
  std::optional<qv::Timestamp> finishedAt;
  std::optional<Url> webURL;

  std::optional<CISeconds> duration() const;
  // The first seven characters of the commit.
  std::string shortCommit() const;
  bool hasConcluded() const;
  CIRunAddress address() const;

  friend bool operator==(const CIRun&, const CIRun&) = default;
};
QV_RECORD(CIRun, id, pipelineID, projectID, accountID, number, title, status, providerStatus, branch, commit,
          trigger, actor, createdAt, startedAt, finishedAt, webURL)

QV_ENUM(CIJobAction, play, retry, cancel)

struct CIStep {
  // The step's position in its job as the provider gives it, and its identity.
  std::int64_t order = 0;
  std::string name;
  CIStatus status = CIStatus::queued;
  std::string providerStatus;
  std::optional<qv::Timestamp> startedAt;
  std::optional<qv::Timestamp> finishedAt;

  std::optional<CISeconds> duration() const;

  friend bool operator==(const CIStep&, const CIStep&) = default;
};
QV_RECORD(CIStep, order, name, status, providerStatus, startedAt, finishedAt)

struct CIJob {
  CIJobID id;
  CIRunID runID;
  CIProjectID projectID;
  CIAccountID accountID;
  std::string name;
  std::optional<std::string> stage;
  CIStatus status = CIStatus::queued;
  std::string providerStatus;
  std::optional<qv::Timestamp> startedAt;
  std::optional<qv::Timestamp> finishedAt;
  qv::EnumSet<CIJobAction> actions;
  std::vector<CIStep> steps;

  bool hasConcluded() const;
  // The step to show first: the running one, else for a failed job the first failed one.
  std::optional<CIStep> focusStep() const;
  std::optional<CISeconds> duration() const;
  // The address of this job within its run: nothing of the job but its id is used.
  CIRunAddress address(const CIRun& run) const;

  friend bool operator==(const CIJob&, const CIJob&) = default;
};
QV_RECORD(CIJob, id, runID, projectID, accountID, name, stage, status, providerStatus, startedAt, finishedAt,
          actions, steps)

// A variable passed with a job action. Its value may be a secret: no text form shows it, and it has no JSON
// form.
struct CIJobVariable {
  std::string key;
  std::string value;

  // "CIJobVariable(KEY=<redacted>)".
  std::string description() const;
  // Not empty, and only "_", ASCII letters and ASCII digits.
  static bool isValidKey(std::string_view key);

  friend bool operator==(const CIJobVariable&, const CIJobVariable&) = default;
};

struct CICommit {
  std::string sha;
  std::string title;
  std::optional<std::string> author;
  std::optional<qv::Timestamp> committedAt;

  std::string shortSHA() const;

  friend bool operator==(const CICommit&, const CICommit&) = default;
};
QV_RECORD(CICommit, sha, title, author, committedAt)

struct CIRef {
  QV_NESTED_ENUM(Kind, branch, tag)

  std::string name;
  Kind kind = Kind::branch;
  bool isDefault = false;
  std::optional<CICommit> lastCommit;

  // "branch:main", "tag:release": a branch and a tag of one name differ.
  std::string id() const;

  // The refs with the default branch marked (and added when missing), default first, then newest commit
  // first, then undated, then by name as file browsers order names. An empty default branch marks nothing.
  static std::vector<CIRef> arranged(std::vector<CIRef> refs, std::string_view defaultBranch);
  static bool sortsBefore(const CIRef& a, const CIRef& b);

  friend bool operator==(const CIRef&, const CIRef&) = default;
};
QV_RECORD(CIRef, name, kind, isDefault, lastCommit)

}  // namespace qv::domain
