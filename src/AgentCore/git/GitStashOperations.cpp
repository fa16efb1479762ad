// The stash: its list, and saving, applying, popping and dropping entries.
#include "AgentCore/git/GitAgentService.h"

#include "AgentCore/git/GitAnswers.h"
#include "AgentCore/git/GitFailureMapping.h"
#include "core/Error.h"

namespace qv::agent {

using concurrency::Async;
using Action = contracts::GitStashRequest::Action;

GitAgentService::Result<contracts::GitStashResponse> GitAgentService::stash(
    contracts::GitStashRequest request, domain::DeviceID device) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  if (request.action == Action::list) co_return co_await stashResponse(scope, false);
  if (request.action == Action::drop) {
    QV_CO_TRY_VOID(co_await requireWritable(scope));
  } else {
    // Saving, applying and popping rewrite files anywhere in the work tree.
    QV_CO_TRY_VOID(co_await requireWholeTreeWritable(scope));
  }
  auto turn = co_await gate_->enter(scope.repository.root);
  const GitWriteGate::TokenKey key{std::move(device), wire::MessageType::gitStash, scope.repository.root,
                                   request.token};
  if (gate_->isCompleted(key)) co_return co_await stashResponse(scope, true);
  auto done = co_await applyStashAction(request, scope);
  cache_->invalidate(scope.repository);
  if (!done) co_return std::unexpected(done.error());
  gate_->remember(key);
  co_return co_await stashResponse(scope, true);
}

GitAgentService::Result<void> GitAgentService::applyStashAction(contracts::GitStashRequest request,
                                                                RepositoryScope scope) {
  const auto index = request.index.value_or(0);
  std::expected<void, git::GitFailure> done;
  switch (request.action) {
    case Action::push: {
      auto pushed = co_await stashes_.push(std::move(request.message), false, scope.repository);
      if (!pushed) done = std::unexpected(pushed.error());
      break;
    }
    case Action::apply:
      done = co_await stashes_.apply(index, scope.repository);
      break;
    case Action::pop:
      done = co_await stashes_.pop(index, scope.repository);
      break;
    case Action::drop:
      done = co_await stashes_.drop(index, scope.repository);
      break;
    case Action::list:
      break;
  }
  if (!done) co_return std::unexpected(gitServiceError(done.error(), &scope));
  co_return Plain<void>();
}

GitAgentService::Result<contracts::GitStashResponse> GitAgentService::stashResponse(RepositoryScope scope,
                                                                                    bool includeStatus) {
  auto listed = co_await stashes_.list(scope.repository);
  if (!listed) co_return std::unexpected(gitServiceError(listed.error(), &scope));
  contracts::GitStashResponse answer{scope.workspace.rawValue, {}, std::nullopt};
  answer.entries.reserve(listed->size());
  for (auto& entry : *listed) {
    answer.entries.push_back(contracts::GitStashEntryDTO{entry.index, std::move(entry.id),
                                                         std::move(entry.message), std::move(entry.branch),
                                                         entry.createdAt});
  }
  if (includeStatus) {
    auto refreshed = co_await cache_->refresh(scope.repository);
    if (!refreshed) co_return std::unexpected(gitServiceError(refreshed.error(), &scope));
    answer.status = makeStatusDTO(*refreshed, scope);
  }
  co_return answer;
}

}  // namespace qv::agent
