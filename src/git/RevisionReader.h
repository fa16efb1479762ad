// A repository as it was at a revision, without touching the work tree: one folder of its tree, one
// file's contents, and the files it changed against a base.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Enum.h"
#include "git/GitCommand.h"
#include "git/GitRunner.h"
#include "git/StatusParser.h"

namespace qv::git {

QV_ENUM(RevisionEntryKind, file, directory, symlink, submodule)

struct RevisionEntry {
  std::string name;
  // From the repository's top, as git printed it.
  std::string path;
  RevisionEntryKind kind = RevisionEntryKind::file;
  // None for folders and submodules.
  std::optional<std::int64_t> size;
  std::string objectID;
  friend bool operator==(const RevisionEntry&, const RevisionEntry&) = default;
};

struct RevisionFileContents {
  // None when binary or too large.
  std::optional<std::string> text;
  bool isBinary = false;
  bool isTruncated = false;
  std::int64_t size = 0;
  friend bool operator==(const RevisionFileContents&, const RevisionFileContents&) = default;
};

class RevisionReader {
 public:
  static constexpr std::int64_t fileLimit = 8'388'608;
  static constexpr std::size_t binaryProbe = 8000;

  explicit RevisionReader(std::shared_ptr<GitRunner> runner);

  // `folder` none or empty: the top of the tree.
  concurrency::Async<std::expected<std::vector<RevisionEntry>, GitFailure>> entries(
      std::optional<std::string> folder, std::string revision, std::string repository,
      concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<RevisionFileContents, GitFailure>> contents(std::string path, std::string revision,
                                                                               std::string repository,
                                                                               concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<std::vector<ParsedChange>, GitFailure>> changes(
      std::string revision, std::string base, std::string repository, concurrency::CancelToken token = {}) const;

  static std::vector<RevisionEntry> parseTree(std::span<const std::uint8_t> output);
  static RevisionFileContents fileContents(const Bytes& output);

 private:
  static concurrency::Async<std::expected<std::vector<RevisionEntry>, GitFailure>> listing(
      RevisionReader self, std::optional<std::string> folder, std::string revision, std::string repository,
      concurrency::CancelToken token);
  static concurrency::Async<std::expected<RevisionFileContents, GitFailure>> reading(RevisionReader self,
                                                                                     std::string path,
                                                                                     std::string revision,
                                                                                     std::string repository,
                                                                                     concurrency::CancelToken token);
  static concurrency::Async<std::expected<std::vector<ParsedChange>, GitFailure>> comparing(
      RevisionReader self, std::string revision, std::string base, std::string repository,
      concurrency::CancelToken token);

  std::shared_ptr<GitRunner> runner_;
};

}  // namespace qv::git
