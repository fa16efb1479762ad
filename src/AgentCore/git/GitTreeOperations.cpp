// The tree, files and changes of a revision of one repository.
#include "AgentCore/git/GitAgentService.h"

#include "AgentCore/git/GitAnswers.h"
#include "AgentCore/git/GitFailureMapping.h"
#include "core/Error.h"

namespace qv::agent {

using concurrency::Async;

namespace {

contracts::GitTreeEntryKindDTO entryKind(git::RevisionEntryKind kind) {
  switch (kind) {
    case git::RevisionEntryKind::file:
      return contracts::GitTreeEntryKindDTO::file;
    case git::RevisionEntryKind::directory:
      return contracts::GitTreeEntryKindDTO::directory;
    case git::RevisionEntryKind::symlink:
      return contracts::GitTreeEntryKindDTO::symlink;
    case git::RevisionEntryKind::submodule:
      return contracts::GitTreeEntryKindDTO::submodule;
  }
  return contracts::GitTreeEntryKindDTO::file;
}

}  // namespace

// ---- Revisions -----------------------------------------------------------------------------------

GitAgentService::Result<contracts::GitTreeDTO> GitAgentService::tree(contracts::GitTreeRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  std::optional<std::string> folder;
  if (request.path && !request.path->empty()) {
    QV_CO_TRY(auto path, co_await repositoryPath(*request.path, scope, PathUse::reading));
    folder = std::move(path.repositoryPath);
  } else if (!scope.prefix.empty()) {
    folder = joinedComponents(scope.prefix);
  }
  auto listed = co_await revisions_.entries(std::move(folder), request.revision, scope.repository.root);
  if (!listed) co_return std::unexpected(gitServiceError(listed.error(), &scope));
  contracts::GitTreeDTO answer{std::move(request.revision), {}};
  for (auto& entry : *listed) {
    auto components = scope.workspaceComponents(entry.path);
    if (!components) continue;
    answer.entries.push_back(contracts::GitTreeEntryDTO{std::move(entry.name), std::move(*components),
                                                        entryKind(entry.kind), entry.size,
                                                        std::move(entry.objectID)});
  }
  co_return answer;
}

GitAgentService::Result<contracts::GitFileAtRevisionDTO> GitAgentService::fileAtRevision(
    contracts::GitFileAtRevisionRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  QV_CO_TRY(auto path, co_await repositoryPath(request.path, scope, PathUse::reading));
  auto read = co_await revisions_.contents(path.repositoryPath, request.revision, scope.repository.root);
  if (!read) co_return std::unexpected(gitServiceError(read.error(), &scope));
  co_return contracts::GitFileAtRevisionDTO{std::move(path.path.components),
                                            std::move(request.revision),
                                            std::move(read->text),
                                            read->isBinary,
                                            read->isTruncated,
                                            read->size};
}

GitAgentService::Result<contracts::GitRevisionChangesDTO> GitAgentService::revisionChanges(
    contracts::GitRevisionChangesRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  auto base = request.base.value_or("HEAD");
  auto changed = co_await revisions_.changes(request.revision, base, scope.repository.root);
  if (!changed) co_return std::unexpected(gitServiceError(changed.error(), &scope));
  co_return contracts::GitRevisionChangesDTO{std::move(request.revision), std::move(base),
                                             makeFileChanges(*changed, scope)};
}

}  // namespace qv::agent
