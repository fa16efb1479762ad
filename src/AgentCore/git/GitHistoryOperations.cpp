// Pages of a repository's history and the search for commits by text.
#include "AgentCore/git/GitAgentService.h"

#include <algorithm>
#include <charconv>

#include "AgentCore/git/GitAnswers.h"
#include "AgentCore/git/GitFailureMapping.h"
#include "core/Error.h"

namespace qv::agent {

using concurrency::Async;
namespace Error = domain::GitServiceErrorCase;

namespace {

bool filled(const std::optional<std::string>& text) {
  return text && !text->empty();
}

}  // namespace

std::int64_t GitAgentService::cursorOffset(const std::optional<std::string>& cursor) {
  if (!cursor || cursor->empty()) return 0;
  std::string_view text = *cursor;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t offset = 0;
  const auto* end = text.data() + text.size();
  auto [stop, failure] = std::from_chars(text.data(), end, offset);
  if (failure != std::errc() || stop != end || text.empty()) return 0;
  // A negative cursor skips nothing.
  return std::max<std::int64_t>(offset, 0);
}

GitAgentService::Result<contracts::GitHistoryPageDTO> GitAgentService::history(
    contracts::GitHistoryRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  std::optional<std::string> path;
  if (request.path) {
    QV_CO_TRY(auto checked, co_await repositoryPath(*request.path, scope, PathUse::reading));
    path = std::move(checked.repositoryPath);
  } else if (!scope.prefix.empty()) {
    // Only the commits that touch the workspace's own folder.
    path = joinedComponents(scope.prefix);
  }
  const bool graph = request.graph.value_or(false);
  if (graph && (filled(request.author) || filled(request.messageContains) || filled(request.path))) {
    co_return std::unexpected(Error::invalidRequest{});
  }
  git::HistoryReader::PageRequest page;
  page.limit = std::clamp<std::int64_t>(request.limit, 1, historyPageLimit);
  page.skip = cursorOffset(request.cursor);
  page.author = std::move(request.author);
  page.messageContains = std::move(request.messageContains);
  page.revision = std::move(request.revision);
  page.path = std::move(path);
  page.graph = graph;
  auto read = co_await history_.page(std::move(page), scope.repository.root);
  if (!read) co_return std::unexpected(gitServiceError(read.error(), &scope));
  contracts::GitHistoryPageDTO answer{request.workspace, {}, std::nullopt};
  answer.commits.reserve(read->commits.size());
  for (auto& commit : read->commits) answer.commits.push_back(makeCommitDTO(std::move(commit)));
  if (read->nextOffset) answer.cursor = std::to_string(*read->nextOffset);
  co_return answer;
}

GitAgentService::Result<contracts::GitCommitSearchDTO> GitAgentService::searchCommits(
    contracts::GitCommitSearchRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  const auto searchScope = request.scope == contracts::GitCommitSearchScopeDTO::allBranches
                               ? git::CommitSearchScope::allBranches
                               : git::CommitSearchScope::currentBranch;
  auto found = co_await commitSearch_.search(request.query, searchScope,
                                             std::clamp<std::int64_t>(request.limit, 1, searchLimit),
                                             scope.repository.root);
  if (!found) co_return std::unexpected(gitServiceError(found.error(), &scope));
  contracts::GitCommitSearchDTO answer{request.workspace, std::move(request.query), {}};
  answer.matches.reserve(found->size());
  for (auto& match : *found) {
    answer.matches.push_back(
        contracts::GitCommitMatchDTO{makeCommitDTO(std::move(match.commit)), std::move(match.branches)});
  }
  co_return answer;
}

GitAgentService::Result<contracts::GitCommitDetailsDTO> GitAgentService::commitDetails(
    contracts::GitCommitDetailsRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  auto read = co_await history_.details(request.commit, scope.repository.root);
  if (!read) co_return std::unexpected(gitServiceError(read.error(), &scope));
  // Changed files outside the workspace are left out.
  co_return contracts::GitCommitDetailsDTO{request.workspace, makeCommitDTO(std::move(read->first)),
                                           makeFileChanges(read->second, scope)};
}

}  // namespace qv::agent
