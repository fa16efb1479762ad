// Resolving a request's revision to a commit id with rev-parse.
#include "git/RevisionGuard.h"

#include "core/Text.h"
#include "git/GitRepository.h"

namespace qv::git {

RevisionGuard::RevisionGuard(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

concurrency::Async<std::expected<std::string, GitFailure>> RevisionGuard::commit(std::string revision,
                                                                                 std::string repository,
                                                                                 concurrency::CancelToken token) const {
  return resolving(*this, std::move(revision), std::move(repository), std::move(token));
}

concurrency::Async<std::expected<std::string, GitFailure>> RevisionGuard::resolving(RevisionGuard self,
                                                                                    std::string revision,
                                                                                    std::string repository,
                                                                                    concurrency::CancelToken token) {
  if (!isAcceptableRevisionText(revision)) co_return std::unexpected(GitFailureCase::invalidRevision{revision});
  GitCommand command = readingCommand({"rev-parse", "--verify", "--quiet", revision + "^{commit}"},
                                      std::move(repository), standardOutputLimit, std::chrono::seconds(60));
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) {
    if (output->standardError.find("not a git repository") != std::string::npos)
      co_return std::unexpected(GitFailureCase::notARepository{});
    co_return std::unexpected(GitFailureCase::invalidRevision{revision});
  }
  std::string id = text::trimSpacesAndNewlines(output->text());
  const bool isObjectID = (id.size() == 40 || id.size() == 64) &&
                          std::all_of(id.begin(), id.end(), [](char c) { return hexDigitValue(c) >= 0; });
  if (!isObjectID) co_return std::unexpected(GitFailureCase::invalidRevision{revision});
  co_return id;
}

}  // namespace qv::git
