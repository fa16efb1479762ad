// The frame of the git service: routing, the decode-run-encode step, the probe, and how a request's
// repository address becomes a scope.
#include "AgentCore/git/GitAgentService.h"

#include "AgentCore/RequestFraming.h"
#include "AgentCore/git/GitAnswers.h"
#include "AgentCore/git/GitFailureMapping.h"
#include "AgentCore/git/RepositoryFiles.h"
#include "AgentCore/journal/AccessSubjects.h"
#include "Diagnostics/LogRedaction.h"
#include "Diagnostics/LogSubsystem.h"
#include "WireProtocol/WireCodec.h"
#include "core/Error.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;
namespace GitError = domain::GitServiceErrorCase;

namespace {

const platform::Logger& gitLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::git));
  return logger;
}

std::string runnerFailureText(const git::GitRunnerFailure& failure) {
  if (const auto* old = std::get_if<git::GitRunnerFailureCase::unsupportedVersion>(&failure)) {
    return "unsupportedVersion " + old->found.text() + " < " + old->minimum.text();
  }
  if (const auto* launch = std::get_if<git::GitRunnerFailureCase::launchFailed>(&failure)) {
    return "launchFailed " + std::to_string(launch->code);
  }
  static constexpr std::string_view names[] = {"toolUnavailable", "unsupportedVersion", "launchFailed",
                                               "cancelled",       "timedOut",           "outputTooLarge"};
  return std::string(names[failure.index()]);
}

// Decodes the payload as Request, runs the operation and encodes its answer.
template <class Request, class Call>
Async<ServiceOutcome> answer(const ServiceRequest& request, Call call) {
  return framedRequest<Request>(request, std::move(call),
                                [](const auto& failure) { return gitWireFailure(failure); });
}

// One row of the route table: a read takes its request, a write its request and the sending device.
template <class Request, class Answer>
Async<ServiceOutcome> served(std::shared_ptr<GitAgentService> self, ServiceRequest request,
                             GitAgentService::Result<Answer> (GitAgentService::*operation)(Request)) {
  auto call = [self, operation](Request decoded) { return ((*self).*operation)(std::move(decoded)); };
  co_return co_await answer<Request>(request, call);
}

template <class Request, class Answer>
Async<ServiceOutcome> served(
    std::shared_ptr<GitAgentService> self, ServiceRequest request,
    GitAgentService::Result<Answer> (GitAgentService::*operation)(Request, domain::DeviceID)) {
  auto call = [self, operation, device = request.session.device](Request decoded) {
    return ((*self).*operation)(std::move(decoded), device);
  };
  co_return co_await answer<Request>(request, call);
}

}  // namespace

std::shared_ptr<GitAgentService> GitAgentService::make(Parts parts) {
  return std::make_shared<GitAgentService>(std::move(parts));
}

GitAgentService::GitAgentService(Parts parts)
    : parts_(std::move(parts)),
      locator_(parts_.runner),
      cache_(git::StatusCache::make(git::StatusReader(parts_.runner, git::StatusParser{},
                                                      git::OperationStateReader([](const std::string& path) {
                                                        std::error_code error;
                                                        return std::filesystem::exists(
                                                            std::filesystem::symlink_status(path, error));
                                                      })),
                                    statusLifetime, *parts_.clock)),
      diffs_(parts_.runner, git::DiffParser{diffLineLimit}),
      index_(parts_.runner),
      lineStager_(parts_.runner),
      commits_(parts_.runner),
      rebases_(parts_.runner),
      branchManager_(parts_.runner),
      commitActions_(parts_.runner),
      revisions_(parts_.runner),
      stashes_(parts_.runner),
      sync_(parts_.runner),
      remoteReader_(parts_.runner),
      tagReader_(parts_.runner),
      submoduleReader_(parts_.runner),
      history_(parts_.runner),
      commitSearch_(parts_.runner, git::HistoryReader(parts_.runner)) {}

git::ConflictResolver GitAgentService::conflictResolver(const RepositoryScope& scope) const {
  return git::ConflictResolver(parts_.runner, readingBeneathRoot(scope), writingBeneathRoot(scope));
}

// ---- Frame ---------------------------------------------------------------------------------------

std::optional<AccessSubject> GitAgentService::accessSubject(const ServiceRequest& request) const {
  return AccessSubjects::git(PeekedRequest{request.messageType, request.payload.span(), request.isBinary});
}

Async<ServiceOutcome> GitAgentService::handle(ServiceRequest request) {
  using wire::MessageType;
  using Self = GitAgentService;
  auto self = shared_from_this();
  const auto type = request.messageType;
  if (type == MessageType::gitRepositories) {
    auto call = [self](contracts::ListRepositoriesRequest) -> Result<contracts::ListRepositoriesResponse> {
      co_return co_await self->listRepositories();
    };
    co_return co_await answer<contracts::ListRepositoriesRequest>(request, call);
  }
  if (type == MessageType::gitSync) co_return co_await streamSync(std::move(request));
  // Reads.
  if (type == MessageType::gitStatus) co_return co_await served(self, std::move(request), &Self::status);
  if (type == MessageType::gitDiff) co_return co_await served(self, std::move(request), &Self::diff);
  if (type == MessageType::gitConflict) co_return co_await served(self, std::move(request), &Self::conflict);
  if (type == MessageType::gitRevisionTree) co_return co_await served(self, std::move(request), &Self::tree);
  if (type == MessageType::gitRevisionFile)
    co_return co_await served(self, std::move(request), &Self::fileAtRevision);
  if (type == MessageType::gitRevisionChanges) {
    co_return co_await served(self, std::move(request), &Self::revisionChanges);
  }
  if (type == MessageType::gitBranches) co_return co_await served(self, std::move(request), &Self::branches);
  if (type == MessageType::gitHistory) co_return co_await served(self, std::move(request), &Self::history);
  if (type == MessageType::gitCommitSearch)
    co_return co_await served(self, std::move(request), &Self::searchCommits);
  if (type == MessageType::gitCommitDetails)
    co_return co_await served(self, std::move(request), &Self::commitDetails);
  if (type == MessageType::gitTags) co_return co_await served(self, std::move(request), &Self::tags);
  if (type == MessageType::gitSubmodules)
    co_return co_await served(self, std::move(request), &Self::submodules);
  if (type == MessageType::gitLargeFiles)
    co_return co_await served(self, std::move(request), &Self::largeFiles);
  if (type == MessageType::gitRemotes) co_return co_await served(self, std::move(request), &Self::remotes);
  if (type == MessageType::gitCompareTags)
    co_return co_await served(self, std::move(request), &Self::remoteTags);
  // Writes: their tokens are the sending device's.
  if (type == MessageType::gitStage) co_return co_await served(self, std::move(request), &Self::stage);
  if (type == MessageType::gitStageLines)
    co_return co_await served(self, std::move(request), &Self::stageLines);
  if (type == MessageType::gitDiscard) co_return co_await served(self, std::move(request), &Self::discard);
  if (type == MessageType::gitCommit) co_return co_await served(self, std::move(request), &Self::commit);
  if (type == MessageType::gitResolveConflict) {
    co_return co_await served(self, std::move(request), &Self::resolveConflict);
  }
  if (type == MessageType::gitMoveCommits) co_return co_await served(self, std::move(request), &Self::rebase);
  if (type == MessageType::gitCommitAction)
    co_return co_await served(self, std::move(request), &Self::commitAction);
  if (type == MessageType::gitSwitchBranch)
    co_return co_await served(self, std::move(request), &Self::switchBranch);
  if (type == MessageType::gitCreateBranch)
    co_return co_await served(self, std::move(request), &Self::createBranch);
  if (type == MessageType::gitStash) co_return co_await served(self, std::move(request), &Self::stash);
  // A git-range number that names no operation.
  co_return ServiceOutcome{ServiceOutcomeCase::unsupported{}};
}

Async<std::optional<git::GitVersion>> GitAgentService::probe() {
  auto resolved = co_await parts_.runner->resolve();
  if (!resolved) {
    const auto& failure = resolved.error();
    const ErrorInfo info{"GitRunnerFailure", "git", static_cast<std::int64_t>(failure.index()), std::nullopt};
    gitLog().error("git is unusable: %{public}s %{private}s",
                   {platform::publicValue(diagnostics::LogRedaction::describe(info)),
                    platform::privateValue(runnerFailureText(failure))});
    co_return std::nullopt;
  }
  gitLog().info("git %{public}s is usable", {platform::publicValue(resolved->version.text())});
  co_return resolved->version;
}

// ---- Discovery -----------------------------------------------------------------------------------

Async<contracts::ListRepositoriesResponse> GitAgentService::listRepositories() {
  auto self = shared_from_this();
  auto list = [self]() -> Plain<std::vector<domain::Workspace>> {
    return self->parts_.registry->workspaces();
  };
  auto workspaces = co_await blocking<std::vector<domain::Workspace>>(std::move(list));
  contracts::ListRepositoriesResponse answer;
  if (!workspaces) co_return answer;
  for (auto& workspace : *workspaces) {
    auto found = co_await discoverRepositories(std::move(workspace));
    answer.repositories.insert(answer.repositories.end(), std::make_move_iterator(found.begin()),
                               std::make_move_iterator(found.end()));
  }
  co_return answer;
}

GitAgentService::Plain<GitAgentService::WorkspaceRepositories> GitAgentService::enclosingRepository(
    const domain::Workspace& workspace) const {
  WorkspaceRepositories found;
  auto root = parts_.registry->root(workspace.id);
  if (!root) return found;
  auto path = parts_.guardian->resolve("", *root, PathUse::reading);
  if (!path) return found;
  const auto folder = root->location(*path).lexically_normal().string();
  const auto files = git::DiscoveryFileManager::posix();
  auto enclosing = git::RepositoryDiscovery::enclosing(folder, *files);
  if (!enclosing) {
    found.searchFolder = folder;
    return found;
  }
  const PathGuard::Root repositoryRoot{workspace.id, enclosing->root, workspace.policy};
  auto prefix = parts_.guardian->workspaceComponents(folder, repositoryRoot);
  found.enclosing.push_back(contracts::RepositoryDTO{
      contracts::RepositoryRefDTO{workspace.id.rawValue, {}}, workspace.displayName, workspace.displayName,
      enclosing->head.name, prefix.value_or(std::vector<std::string>{})});
  return found;
}

Async<std::vector<contracts::RepositoryDTO>> GitAgentService::discoverRepositories(
    domain::Workspace workspace) {
  auto self = shared_from_this();
  auto look = [self, workspace] { return self->enclosingRepository(workspace); };
  auto found = co_await blocking<WorkspaceRepositories>(std::move(look));
  if (!found) co_return std::vector<contracts::RepositoryDTO>{};
  if (!found->searchFolder || !parts_.discovery) co_return std::move(found->enclosing);
  auto discovered = co_await parts_.discovery->repositories(*found->searchFolder);
  std::vector<contracts::RepositoryDTO> repositories;
  repositories.reserve(discovered.size());
  for (auto& repository : discovered) {
    repositories.push_back(contracts::RepositoryDTO{
        contracts::RepositoryRefDTO{workspace.id.rawValue, std::move(repository.relativeComponents)},
        repository.name(),
        workspace.displayName,
        std::move(repository.branch),
        {}});
  }
  co_return repositories;
}

// ---- Scope ---------------------------------------------------------------------------------------

GitAgentService::Plain<GitAgentService::Addressed> GitAgentService::addressedFolder(
    const contracts::RepositoryRefDTO& ref) const {
  const domain::WorkspaceID workspace{ref.workspace};
  auto root = parts_.registry->root(workspace);
  if (!root) return std::unexpected(GitError::notARepository{workspace});
  auto addressed = parts_.guardian->resolve(joinedComponents(ref.path), *root, PathUse::reading);
  if (!addressed) return std::unexpected(GitError::notARepository{workspace});
  return Addressed{*root, root->location(*addressed).string(), std::nullopt};
}

GitAgentService::Plain<RepositoryScope> GitAgentService::relate(const Addressed& addressed,
                                                                const git::GitRepository& repository) const {
  const auto& root = addressed.root;
  auto workspaceRoot = parts_.guardian->resolve("", root, PathUse::reading);
  const auto workspaceFolder =
      workspaceRoot ? root.location(*workspaceRoot) : std::filesystem::path(addressed.folder);
  const PathGuard::Root repositoryRoot{root.workspace, repository.root, root.policy};
  auto prefix = parts_.guardian->workspaceComponents(workspaceFolder, repositoryRoot);
  auto nesting = parts_.guardian->workspaceComponents(repository.root, root);
  // A work tree beside the workspace (a configured work tree elsewhere) would take writes outside it.
  if (!prefix && !nesting) return std::unexpected(GitError::notARepository{root.workspace});
  return RepositoryScope{root.workspace, root, repository, prefix.value_or(std::vector<std::string>{}),
                         nesting.value_or(std::vector<std::string>{})};
}

GitAgentService::Result<RepositoryScope> GitAgentService::resolveScope(contracts::RepositoryRefDTO ref) {
  auto self = shared_from_this();
  auto find = [self, ref]() -> Plain<Addressed> {
    auto addressed = self->addressedFolder(ref);
    if (!addressed) return addressed;
    if (auto remembered = self->locations_.lookup(addressed->folder)) {
      auto scope = self->relate(*addressed, *remembered);
      if (!scope) return std::unexpected(scope.error());
      addressed->scope = std::move(*scope);
    }
    return addressed;
  };
  auto addressed = co_await blocking<Addressed>(std::move(find));
  if (!addressed) co_return std::unexpected(addressed.error());
  if (addressed->scope) co_return std::move(*addressed->scope);
  const auto asked = std::chrono::system_clock::now();
  auto located = co_await locator_.locate(addressed->folder);
  if (!located) co_return std::unexpected(gitServiceError(located.error(), nullptr));
  auto relateJob = [self, addressed = *addressed, repository = *located, asked] {
    self->locations_.remember(addressed.folder, repository, asked);
    return self->relate(addressed, repository);
  };
  co_return co_await blocking<RepositoryScope>(std::move(relateJob));
}

GitAgentService::Plain<GitAgentService::PathInRepository> GitAgentService::checkedPath(
    const std::string& text, const RepositoryScope& scope, PathUse use) const {
  auto path = parts_.guardian->resolve(text, scope.root, use);
  if (!path) {
    if (std::holds_alternative<domain::WorkspaceErrorCase::readOnly>(path.error())) {
      return std::unexpected(GitError::readOnlyPath{scope.workspace});
    }
    return std::unexpected(GitError::outsideWorkspace{});
  }
  auto relative = scope.relativeComponents(*path);
  if (!relative) return std::unexpected(GitError::outsideWorkspace{});
  auto components = scope.prefix;
  components.insert(components.end(), relative->begin(), relative->end());
  return PathInRepository{std::move(*path), joinedComponents(components)};
}

GitAgentService::Result<GitAgentService::PathInRepository> GitAgentService::repositoryPath(
    std::string text, RepositoryScope scope, PathUse use) {
  auto self = shared_from_this();
  auto check = [self, text = std::move(text), scope = std::move(scope), use] {
    return self->checkedPath(text, scope, use);
  };
  co_return co_await blocking<PathInRepository>(std::move(check));
}

// ---- Status and diffs ----------------------------------------------------------------------------

GitAgentService::Result<contracts::GitStatusDTO> GitAgentService::status(
    contracts::GitStatusRequest request) {
  auto scope = co_await resolveScope(contracts::ref(request));
  if (!scope) co_return std::unexpected(scope.error());
  std::expected<git::VersionedSnapshot, git::GitFailure> snapshot;
  if (request.refresh) {
    snapshot = co_await cache_->refresh(scope->repository);
  } else {
    snapshot = co_await cache_->snapshot(scope->repository);
  }
  if (!snapshot) co_return std::unexpected(gitServiceError(snapshot.error(), &*scope));
  co_return makeStatusDTO(*snapshot, *scope);
}

GitAgentService::Result<contracts::GitDiffDTO> GitAgentService::diff(contracts::GitDiffRequest request) {
  auto scope = co_await resolveScope(contracts::ref(request));
  if (!scope) co_return std::unexpected(scope.error());
  auto path = co_await repositoryPath(request.path, *scope, PathUse::reading);
  if (!path) co_return std::unexpected(path.error());
  const auto& repository = scope->repository.root;
  std::expected<git::ParsedDiff, git::GitFailure> parsed;
  if (request.commit && request.base) {
    parsed = co_await diffs_.diff(path->repositoryPath, *request.base, *request.commit, repository);
  } else if (request.commit) {
    parsed = co_await diffs_.diffOfCommit(path->repositoryPath, *request.commit, repository);
  } else {
    parsed = co_await diffs_.diff(path->repositoryPath, request.staged, repository);
  }
  if (!parsed) co_return std::unexpected(gitServiceError(parsed.error(), &*scope));
  co_return makeDiffDTO(*parsed, path->path, *scope);
}

// ---- Blocking work -------------------------------------------------------------------------------

template <class T>
GitAgentService::Result<T> GitAgentService::blocking(std::move_only_function<Plain<T>()> job) {
  auto guarded = [job = std::move(job)]() mutable -> Plain<T> {
    try {
      return job();
    } catch (...) {
      return std::unexpected(domain::GitServiceErrorCase::commandFailed{cancelledExitCode});
    }
  };
  auto ran = co_await parts_.blocking->run(std::move(guarded));
  if (!ran) co_return std::unexpected(domain::GitServiceErrorCase::commandFailed{cancelledExitCode});
  co_return std::move(*ran);
}

// Every kind of blocking result the service's operations take, compiled once here.
template GitAgentService::Result<void> GitAgentService::blocking(std::move_only_function<Plain<void>()>);
template GitAgentService::Result<std::vector<std::string>> GitAgentService::blocking(
    std::move_only_function<Plain<std::vector<std::string>>()>);
template GitAgentService::Result<std::vector<domain::Workspace>> GitAgentService::blocking(
    std::move_only_function<Plain<std::vector<domain::Workspace>>()>);
template GitAgentService::Result<std::vector<git::DiscardEntry>> GitAgentService::blocking(
    std::move_only_function<Plain<std::vector<git::DiscardEntry>>()>);
template GitAgentService::Result<GitAgentService::WorkspaceRepositories> GitAgentService::blocking(
    std::move_only_function<Plain<WorkspaceRepositories>()>);
template GitAgentService::Result<GitAgentService::Addressed> GitAgentService::blocking(
    std::move_only_function<Plain<Addressed>()>);
template GitAgentService::Result<RepositoryScope> GitAgentService::blocking(
    std::move_only_function<Plain<RepositoryScope>()>);
template GitAgentService::Result<GitAgentService::PathInRepository> GitAgentService::blocking(
    std::move_only_function<Plain<PathInRepository>()>);

}  // namespace qv::agent
