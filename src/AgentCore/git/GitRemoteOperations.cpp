// Remotes with the hosts their SSH names reach, tags here and at a remote, submodules and large files.
#include "AgentCore/git/GitAgentService.h"

#include "AgentCore/git/GitFailureMapping.h"
#include "AgentCore/git/RepositoryFiles.h"
#include "core/Error.h"
#include "core/Text.h"

namespace qv::agent {

using concurrency::Async;

namespace {

bool equalIgnoringCase(std::string_view one, std::string_view two) {
  return text::lower(one) == text::lower(two);
}

contracts::GitTagDTO tagDTO(git::ParsedTag tag) {
  contracts::GitTagDTO answer{
      std::move(tag.name),    tag.isAnnotated, std::move(tag.target), std::move(tag.message),
      tag.isMessageTruncated, std::nullopt,    tag.isSigned,          std::nullopt};
  if (tag.isAnnotated && tag.taggerDate) {
    answer.tagger = contracts::GitSignatureDTO{tag.taggerName.value_or(""), tag.taggerEmail.value_or(""),
                                               *tag.taggerDate};
  }
  if (tag.commit) {
    auto& commit = *tag.commit;
    answer.commit = contracts::GitTagCommitDTO{
        std::move(commit.id), std::move(commit.summary),
        contracts::GitSignatureDTO{std::move(commit.authorName), std::move(commit.authorEmail),
                                   commit.authorDate},
        commit.committerDate};
  }
  return answer;
}

contracts::GitSubmoduleStateDTO submoduleState(git::SubmoduleState state) {
  switch (state) {
    case git::SubmoduleState::uninitialized:
      return contracts::GitSubmoduleStateDTO::uninitialized;
    case git::SubmoduleState::current:
      return contracts::GitSubmoduleStateDTO::current;
    case git::SubmoduleState::newCommits:
      return contracts::GitSubmoduleStateDTO::newCommits;
    case git::SubmoduleState::conflicted:
      return contracts::GitSubmoduleStateDTO::conflicted;
  }
  return contracts::GitSubmoduleStateDTO::current;
}

}  // namespace

GitAgentService::Result<contracts::GitRemotesDTO> GitAgentService::remotes(
    contracts::GitRemotesRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  auto listed = co_await remoteReader_.remotes(scope.repository);
  if (!listed) co_return std::unexpected(gitServiceError(listed.error(), &scope));
  contracts::GitRemotesDTO answer{request.workspace, {}};
  for (auto& remote : *listed) {
    std::optional<std::string> resolved;
    // Only the fetch address counts; the lookups run one after the other.
    if (auto host = git::RemoteReader::sshHost(remote.fetchURL); host && parts_.sshHosts) {
      auto effective = co_await parts_.sshHosts->resolvedHost(*host);
      if (effective && !equalIgnoringCase(*effective, *host)) resolved = std::move(effective);
    }
    answer.remotes.push_back(contracts::GitRemoteDTO{std::move(remote.name), std::move(remote.fetchURL),
                                                     std::move(remote.pushURL), std::move(resolved)});
  }
  co_return answer;
}

GitAgentService::Result<contracts::GitRemoteTagsDTO> GitAgentService::remoteTags(
    contracts::GitRemoteTagsRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  auto compared = co_await tagReader_.remoteTags(std::move(request.remote), scope.repository);
  if (!compared) co_return std::unexpected(gitServiceError(compared.error(), &scope));
  contracts::GitRemoteTagsDTO answer{request.workspace,
                                     std::move(compared->remote),
                                     {},
                                     std::move(compared->localOnly),
                                     compared->remoteCount};
  for (auto& tag : compared->remoteOnly) {
    answer.remoteOnly.push_back(contracts::GitRemoteTagDTO{std::move(tag.name), std::move(tag.objectID)});
  }
  co_return answer;
}

GitAgentService::Result<contracts::GitTagsDTO> GitAgentService::tags(contracts::GitTagsRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  auto page = co_await tagReader_.tags(std::move(request.query), request.limit, cursorOffset(request.cursor),
                                       scope.repository);
  if (!page) co_return std::unexpected(gitServiceError(page.error(), &scope));
  contracts::GitTagsDTO answer{request.workspace, {}, std::nullopt, page->totalCount};
  answer.tags.reserve(page->tags.size());
  for (auto& tag : page->tags) answer.tags.push_back(tagDTO(std::move(tag)));
  if (page->nextOffset) answer.cursor = std::to_string(*page->nextOffset);
  co_return answer;
}

GitAgentService::Result<contracts::GitSubmodulesDTO> GitAgentService::submodules(
    contracts::GitSubmodulesRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  auto listed = co_await submoduleReader_.submodules(scope.repository);
  if (!listed) co_return std::unexpected(gitServiceError(listed.error(), &scope));
  contracts::GitSubmodulesDTO answer{request.workspace, {}};
  for (auto& submodule : *listed) {
    auto components = scope.workspaceComponents(submodule.path);
    if (!components) continue;
    answer.submodules.push_back(contracts::GitSubmoduleDTO{
        std::move(*components), std::move(submodule.name), std::move(submodule.url),
        std::move(submodule.commit), std::move(submodule.describe), submoduleState(submodule.state)});
  }
  co_return answer;
}

GitAgentService::Result<contracts::GitLFSDTO> GitAgentService::largeFiles(contracts::GitLFSRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  // Attribute files are read beneath the workspace root, so only the workspace's own count.
  git::LargeFileStorageReader reader(parts_.runner, readingTextBeneathRoot(scope));
  auto storage = co_await reader.read(scope.repository.root);
  if (!storage) co_return std::unexpected(gitServiceError(storage.error(), &scope));
  contracts::GitLFSDTO answer{
      request.workspace,   std::move(storage->version), std::move(storage->patterns), {},
      storage->totalCount, storage->totalSize,          storage->downloadedSize};
  for (auto& object : storage->objects) {
    auto components = scope.workspaceComponents(object.path);
    if (!components) continue;
    answer.objects.push_back(contracts::GitLFSObjectDTO{std::move(*components), object.size,
                                                        std::move(object.objectID), object.isDownloaded});
  }
  co_return answer;
}

}  // namespace qv::agent
