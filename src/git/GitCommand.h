// One git invocation, its result, git's version, and the failures of the runner and of every git
// operation, with the conversions and checks that all git readers share.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Bytes.h"
#include "core/Variant.h"
#include "domain/GitServiceError.h"

namespace qv::git {

using domain::GitOperationState;
using domain::RemoteRejectionCode;

struct GitCommand {
  // After the runner's fixed options, the subcommand first.
  std::vector<std::string> arguments;
  // Handed to git with "-C"; the process itself starts in the agent's folder.
  std::string workingDirectory;
  // None: standard input is /dev/null.
  std::optional<Bytes> standardInput;
  // The most standard-output bytes accepted.
  std::int64_t outputLimit = 0;
  // Measured from the start of output collection.
  std::chrono::nanoseconds timeout{};
  // False puts "--no-optional-locks" first.
  bool allowsOptionalLocks = false;
  // True runs git in "C.UTF-8" instead of "C".
  bool foldsUnicodeCase = false;
  // True for fetch, pull, push and ls-remote: the run takes an exchange slot, waits for any other
  // exchange of the same repository, and may reach remotes over ssh, https, http and git:// only.
  bool exchangesWithRemote = false;

  friend bool operator==(const GitCommand&, const GitCommand&) = default;
};

// The output limit of nearly every git command: 32 MiB.
inline constexpr std::int64_t standardOutputLimit = 33'554'432;

struct GitOutput {
  // The exit status, or 128 plus the signal number.
  std::int32_t exitCode = 0;
  Bytes standardOutput;
  // Kept up to about 256 KiB, invalid UTF-8 replaced.
  std::string standardError;

  // Standard output with invalid UTF-8 replaced by U+FFFD.
  std::string text() const;

  friend bool operator==(const GitOutput&, const GitOutput&) = default;
};

struct GitVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  static const GitVersion minimum;

  // The first dotted number in a text such as "git version 2.39.5"; none without one.
  static std::optional<GitVersion> parse(std::string_view text);
  std::string text() const;

  friend bool operator==(const GitVersion&, const GitVersion&) = default;
  friend auto operator<=>(const GitVersion&, const GitVersion&) = default;
};

inline constexpr GitVersion GitVersion::minimum{2, 23, 0};

namespace GitRunnerFailureCase {
QV_UNIT_CASE(toolUnavailable)
struct unsupportedVersion {
  GitVersion found;
  GitVersion minimum;
  friend bool operator==(const unsupportedVersion&, const unsupportedVersion&) = default;
};
struct launchFailed {
  std::int32_t code = 0;
  friend bool operator==(const launchFailed&, const launchFailed&) = default;
};
QV_UNIT_CASE(cancelled)
QV_UNIT_CASE(timedOut)
struct outputTooLarge {
  std::int64_t limit = 0;
  friend bool operator==(const outputTooLarge&, const outputTooLarge&) = default;
};
}  // namespace GitRunnerFailureCase

using GitRunnerFailure =
    std::variant<GitRunnerFailureCase::toolUnavailable, GitRunnerFailureCase::unsupportedVersion,
                 GitRunnerFailureCase::launchFailed, GitRunnerFailureCase::cancelled, GitRunnerFailureCase::timedOut,
                 GitRunnerFailureCase::outputTooLarge>;

namespace GitFailureCase {
QV_UNIT_CASE(toolUnavailable)
struct unsupportedVersion {
  GitVersion found;
  GitVersion minimum;
  friend bool operator==(const unsupportedVersion&, const unsupportedVersion&) = default;
};
QV_UNIT_CASE(notARepository)
QV_UNIT_CASE(cancelled)
QV_UNIT_CASE(timedOut)
struct malformedOutput {
  std::string what;
  friend bool operator==(const malformedOutput&, const malformedOutput&) = default;
};
struct dirtyWorkingTree {
  std::int64_t changes = 0;
  friend bool operator==(const dirtyWorkingTree&, const dirtyWorkingTree&) = default;
};
QV_UNIT_CASE(emptyCommitMessage)
QV_UNIT_CASE(nothingStaged)
struct conflictsPresent {
  std::vector<std::string> paths;
  friend bool operator==(const conflictsPresent&, const conflictsPresent&) = default;
};
struct operationInProgress {
  GitOperationState state{};
  friend bool operator==(const operationInProgress&, const operationInProgress&) = default;
};
QV_UNIT_CASE(noOperationInProgress)
struct notInConflict {
  std::string path;
  friend bool operator==(const notInConflict&, const notInConflict&) = default;
};
struct fileTooLarge {
  std::int64_t limit = 0;
  friend bool operator==(const fileTooLarge&, const fileTooLarge&) = default;
};
struct unsupportedAction {
  GitOperationState state{};
  friend bool operator==(const unsupportedAction&, const unsupportedAction&) = default;
};
struct branchExists {
  std::string name;
  friend bool operator==(const branchExists&, const branchExists&) = default;
};
struct invalidRevision {
  std::string revision;
  friend bool operator==(const invalidRevision&, const invalidRevision&) = default;
};
struct pathMissingInRevision {
  std::string path;
  std::string revision;
  friend bool operator==(const pathMissingInRevision&, const pathMissingInRevision&) = default;
};
struct authenticationRequired {
  std::string remote;
  friend bool operator==(const authenticationRequired&, const authenticationRequired&) = default;
};
struct remoteRejected {
  RemoteRejectionCode code{};
  friend bool operator==(const remoteRejected&, const remoteRejected&) = default;
};
struct stashConflict {
  std::vector<std::string> paths;
  friend bool operator==(const stashConflict&, const stashConflict&) = default;
};
struct stashNotFound {
  std::int64_t index = 0;
  friend bool operator==(const stashNotFound&, const stashNotFound&) = default;
};
QV_UNIT_CASE(diffChanged)
QV_UNIT_CASE(partialStagingUnavailable)
QV_UNIT_CASE(invalidLineSelection)
struct unknownRemote {
  std::string name;
  friend bool operator==(const unknownRemote&, const unknownRemote&) = default;
};
struct commandFailed {
  std::int32_t exitCode = 0;
  friend bool operator==(const commandFailed&, const commandFailed&) = default;
};
}  // namespace GitFailureCase

using GitFailure = std::variant<
    GitFailureCase::toolUnavailable, GitFailureCase::unsupportedVersion, GitFailureCase::notARepository,
    GitFailureCase::cancelled, GitFailureCase::timedOut, GitFailureCase::malformedOutput,
    GitFailureCase::dirtyWorkingTree, GitFailureCase::emptyCommitMessage, GitFailureCase::nothingStaged,
    GitFailureCase::conflictsPresent, GitFailureCase::operationInProgress, GitFailureCase::noOperationInProgress,
    GitFailureCase::notInConflict, GitFailureCase::fileTooLarge, GitFailureCase::unsupportedAction,
    GitFailureCase::branchExists, GitFailureCase::invalidRevision, GitFailureCase::pathMissingInRevision,
    GitFailureCase::authenticationRequired, GitFailureCase::remoteRejected, GitFailureCase::stashConflict,
    GitFailureCase::stashNotFound, GitFailureCase::diffChanged, GitFailureCase::partialStagingUnavailable,
    GitFailureCase::invalidLineSelection, GitFailureCase::unknownRemote, GitFailureCase::commandFailed>;

// The text of the failure an over-long output becomes.
inline constexpr std::string_view outputTooLargeText = "вывод превысил предел";

// The same conversion in every git operation.
GitFailure gitFailure(const GitRunnerFailure& failure);
// A non-zero exit: `notARepository` when git said so, else `commandFailed` with the exit code.
GitFailure standardExitFailure(const GitOutput& output);

// How a run is named in the log: options cut before "=", and only the subcommand of the other words.
std::string argumentSummary(const std::vector<std::string>& arguments);

// A request path as git must take it: matched literally, never as a glob or magic pathspec.
std::string literalPathspec(std::string_view path);

// Texts that never reach git as a revision: a leading "-" (an option) or a control character.
bool isAcceptableRevisionText(std::string_view revision);

}  // namespace qv::git
