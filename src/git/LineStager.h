// Staging and unstaging single lines of one file: git's diff rebuilt with only the picked lines,
// guarded by the fingerprint of the diff the device saw, and applied to the index.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <string>

#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "core/Enum.h"
#include "git/DiffReader.h"

namespace qv::git {

struct LineSelection {
  // Old-side numbers of removed lines, and new-side numbers of added lines.
  std::set<std::int64_t> removed;
  std::set<std::int64_t> added;
  bool isEmpty() const { return removed.empty() && added.empty(); }
  friend bool operator==(const LineSelection&, const LineSelection&) = default;
};

QV_ENUM(StagingDirection, stage, unstage)
QV_ENUM(PartialPatchFailure, unsupported, invalidSelection)

// Works on git's bytes, never on decoded text, so line ends and any encoding pass through unchanged.
struct PartialPatch {
  static std::expected<Bytes, PartialPatchFailure> build(std::span<const std::uint8_t> diff,
                                                         const LineSelection& selection, StagingDirection direction);
};

class LineStager {
 public:
  explicit LineStager(std::shared_ptr<GitRunner> runner);

  concurrency::Async<std::expected<void, GitFailure>> stage(std::string path, LineSelection selection,
                                                            StagingDirection direction, std::string fingerprint,
                                                            std::string repository,
                                                            concurrency::CancelToken token = {}) const;

 private:
  std::shared_ptr<GitRunner> runner_;
  DiffReader reader_;
};

}  // namespace qv::git
