// One conflicted path: its base, ours and theirs versions and the work-tree text with conflict
// markers; and its resolution by a side, by removal or by a given text, staged.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "core/Enum.h"
#include "git/GitRepository.h"

namespace qv::git {

QV_ENUM(ConflictSide, ours, theirs, remove)

namespace ConflictResolutionCase {
struct text {
  std::string contents;
  friend bool operator==(const text&, const text&) = default;
};
struct side {
  ConflictSide value = ConflictSide::ours;
  friend bool operator==(const side&, const side&) = default;
};
}  // namespace ConflictResolutionCase

using ConflictResolution = std::variant<ConflictResolutionCase::text, ConflictResolutionCase::side>;

struct ParsedConflict {
  std::string path;
  std::optional<std::string> base;
  std::optional<std::string> ours;
  std::optional<std::string> theirs;
  std::optional<std::string> merged;
  bool isBinary = false;
  friend bool operator==(const ParsedConflict&, const ParsedConflict&) = default;
};

class ConflictResolver {
 public:
  static constexpr std::int64_t sizeLimit = 8'388'608;
  static constexpr std::size_t binaryProbe = 8000;

  // Whole-file read and atomic whole-file write; both fail with an error number.
  using Read = std::function<std::expected<Bytes, int>(const std::string& path)>;
  using Write = std::function<std::expected<void, int>(const Bytes& contents, const std::string& path)>;

  explicit ConflictResolver(std::shared_ptr<GitRunner> runner, Read read = {}, Write write = {});

  concurrency::Async<std::expected<ParsedConflict, GitFailure>> readConflict(std::string path, std::string root,
                                                                             concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<void, GitFailure>> resolve(std::string path, ConflictResolution resolution,
                                                              std::string root,
                                                              concurrency::CancelToken token = {}) const;

  // Stage number to object name, from "ls-files -u -z" output.
  static std::map<std::int64_t, std::string> parseStages(std::span<const std::uint8_t> output);

 private:
  static concurrency::Async<std::expected<ParsedConflict, GitFailure>> reading(ConflictResolver self, std::string path,
                                                                               std::string root,
                                                                               concurrency::CancelToken token);
  static concurrency::Async<std::expected<void, GitFailure>> resolving(ConflictResolver self, std::string path,
                                                                       ConflictResolution resolution, std::string root,
                                                                       concurrency::CancelToken token);
  static concurrency::Async<std::expected<std::map<std::int64_t, std::string>, GitFailure>> conflictStages(
      ConflictResolver self, std::string path, std::string root, concurrency::CancelToken token);

  std::shared_ptr<GitRunner> runner_;
  Read read_;
  Write write_;
};

}  // namespace qv::git
