// Diff command lines, the local text-conversion guard, the untracked fallback and fingerprints.
#include "git/DiffReader.h"

#include <algorithm>

#include "core/Text.h"
#include "git/GitRepository.h"
#include "git/RevisionGuard.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

DiffReader::DiffReader(std::shared_ptr<GitRunner> runner, DiffParser parser)
    : runner_(std::move(runner)), parser_(parser) {}

std::vector<std::string> DiffReader::diffArguments(const std::string& path, bool staged, bool textConversion) {
  std::vector<std::string> arguments = {"diff",         "--patch",        "--no-color",    "--no-ext-diff",
                                        "--unified=3",  "-M",             "--src-prefix=a/", "--dst-prefix=b/"};
  if (!textConversion) arguments.emplace_back("--no-textconv");
  if (staged) arguments.emplace_back("--cached");
  arguments.emplace_back("--");
  arguments.push_back(literalPathspec(path));
  return arguments;
}

std::vector<std::string> DiffReader::untrackedDiffArguments(const std::string& path, bool textConversion) {
  std::vector<std::string> arguments = {"diff",          "--patch",         "--no-color",     "--no-ext-diff",
                                        "--unified=3",   "--src-prefix=a/", "--dst-prefix=b/"};
  if (!textConversion) arguments.emplace_back("--no-textconv");
  // File names here, not pathspecs.
  for (const char* word : {"--no-index", "--", "/dev/null"}) arguments.emplace_back(word);
  arguments.push_back(path);
  return arguments;
}

ParsedDiff DiffReader::parsed(const std::optional<Bytes>& output) const {
  if (!output) {
    ParsedDiff truncated;
    truncated.isTruncated = true;
    return truncated;
  }
  return parser_.parse(text::sanitizeUtf8(output->asText()));
}

Async<std::expected<std::optional<Bytes>, GitFailure>> DiffReader::runDiff(std::vector<std::string> arguments,
                                                                          std::string repository,
                                                                          bool acceptsExitCodeOne,
                                                                          CancelToken token) const {
  return running(*this, std::move(arguments), std::move(repository), acceptsExitCodeOne, std::move(token));
}

Async<std::expected<std::optional<Bytes>, GitFailure>> DiffReader::running(DiffReader self,
                                                                          std::vector<std::string> arguments,
                                                                          std::string repository,
                                                                          bool acceptsExitCodeOne, CancelToken token) {
  if (std::find(arguments.begin(), arguments.end(), "--no-textconv") == arguments.end()) {
    // Conversions from the user's and the system's configuration apply; one the repository itself
    // defines never runs.
    const RepositoryLocator locator(self.runner_);
    const bool local = co_await locator.hasLocalTextConversion(repository, token);
    if (local) {
      auto separator = std::find(arguments.begin(), arguments.end(), "--");
      arguments.insert(separator, "--no-textconv");
    }
  }
  GitCommand command = readingCommand(std::move(arguments), std::move(repository), outputLimit, std::chrono::seconds(60));
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) {
    if (is<GitRunnerFailureCase::outputTooLarge>(output.error())) co_return std::optional<Bytes>();
    co_return std::unexpected(gitFailure(output.error()));
  }
  if (output->exitCode == 0 || (acceptsExitCodeOne && output->exitCode == 1))
    co_return std::optional<Bytes>(std::move(output->standardOutput));
  co_return std::unexpected(standardExitFailure(*output));
}

Async<std::expected<bool, GitFailure>> DiffReader::isUntracked(std::string path, std::string repository,
                                                               CancelToken token) const {
  return probing(*this, std::move(path), std::move(repository), std::move(token));
}

Async<std::expected<bool, GitFailure>> DiffReader::probing(DiffReader self, std::string path, std::string repository,
                                                           CancelToken token) {
  GitCommand command = readingCommand({"ls-files", "--error-unmatch", "--", literalPathspec(path)},
                                      std::move(repository), standardOutputLimit, std::chrono::seconds(30));
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  co_return output->exitCode != 0;
}

Async<std::expected<ParsedDiff, GitFailure>> DiffReader::diff(std::string path, bool staged, std::string repository,
                                                              CancelToken token) const {
  return working(*this, std::move(path), staged, std::move(repository), std::move(token));
}

Async<std::expected<ParsedDiff, GitFailure>> DiffReader::working(DiffReader self, std::string path, bool staged,
                                                                 std::string repository, CancelToken token) {
  auto arguments = diffArguments(path, staged, true);
  QV_CO_TRY(auto output, co_await self.runDiff(std::move(arguments), repository, false, token));
  if (!output) co_return self.parsed(std::nullopt);
  if (output->empty() && !staged) {
    QV_CO_TRY(auto untracked, co_await self.isUntracked(path, repository, token));
    if (untracked) {
      auto untrackedArguments = untrackedDiffArguments(path, true);
      QV_CO_TRY(auto untrackedOutput, co_await self.runDiff(std::move(untrackedArguments), repository, true, token));
      if (!untrackedOutput) co_return self.parsed(std::nullopt);
      output = std::move(untrackedOutput);
    }
  }
  ParsedDiff diff = self.parsed(output);
  if (!diff.hunks.empty() && !diff.isBinary && !diff.isTruncated && !diff.renamedFrom)
    diff.fingerprint = DiffFingerprint::of(*output);
  co_return diff;
}

Async<std::expected<ParsedDiff, GitFailure>> DiffReader::diff(std::string path, std::string base, std::string head,
                                                              std::string repository, CancelToken token) const {
  return betweenRevisions(*this, std::move(path), std::move(base), std::move(head), std::move(repository),
                          std::move(token));
}

Async<std::expected<ParsedDiff, GitFailure>> DiffReader::diffOfCommit(std::string path, std::string commit,
                                                                      std::string repository, CancelToken token) const {
  return betweenRevisions(*this, std::move(path), std::nullopt, std::move(commit), std::move(repository),
                          std::move(token));
}

Async<std::expected<ParsedDiff, GitFailure>> DiffReader::betweenRevisions(DiffReader self, std::string path,
                                                                          std::optional<std::string> base,
                                                                          std::string head, std::string repository,
                                                                          CancelToken token) {
  // Only full commit ids reach the command line.
  const RevisionGuard guard(self.runner_);
  QV_CO_TRY(const auto headID, co_await guard.commit(head, repository, token));
  std::vector<std::string> arguments;
  if (base) {
    QV_CO_TRY(const auto baseID, co_await guard.commit(*base, repository, token));
    arguments = {"diff", "--patch", "--no-color", "--no-ext-diff", "--unified=3", "-M", baseID + "..." + headID};
  } else {
    arguments = {"show", "--patch", "--no-color", "--no-ext-diff", "--unified=3", "-M", "--format=", headID};
  }
  arguments.emplace_back("--");
  arguments.push_back(literalPathspec(path));
  QV_CO_TRY(const auto output, co_await self.runDiff(std::move(arguments), repository, false, token));
  co_return self.parsed(output);
}

}  // namespace qv::git
