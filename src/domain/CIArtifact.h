// What lies beside a CI job: its attempts across runs, the files a run keeps, and download progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/Record.h"
#include "domain/CIRun.h"
#include "domain/CIRunAddress.h"

namespace qv::domain {

// A job as it ran in one run of its pipeline.
struct CIJobAttempt {
  CIRun run;
  CIJob job;
  friend bool operator==(const CIJobAttempt&, const CIJobAttempt&) = default;
};

struct CIArtifact {
  std::string id;
  std::string name;
  std::optional<std::int64_t> sizeInBytes;
  bool isExpired = false;
  std::optional<CIJobID> jobID;

  bool isDownloadable() const { return !isExpired; }

  friend bool operator==(const CIArtifact&, const CIArtifact&) = default;
};
QV_RECORD(CIArtifact, id, name, sizeInBytes, isExpired, jobID)

struct CIDownloadProgress {
  std::int64_t receivedBytes = 0;
  std::optional<std::int64_t> expectedBytes;

  // received / expected, at most 1; none without a positive total.
  std::optional<double> fractionCompleted() const;

  friend bool operator==(const CIDownloadProgress&, const CIDownloadProgress&) = default;
};

}  // namespace qv::domain
