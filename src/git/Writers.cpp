// Staging, discarding, committing, commit actions and branches, each through the runner.
#include "git/Writers.h"

#include <charconv>
#include <filesystem>
#include <set>
#include <span>

#include "core/Error.h"
#include "core/Text.h"
#include "git/RevisionGuard.h"
#include "git/detail/GitText.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

GitCommand writingCommand(std::vector<std::string> arguments, std::string root, std::chrono::seconds timeout,
                          std::optional<Bytes> input = std::nullopt) {
  return GitCommand{std::move(arguments), std::move(root), std::move(input), standardOutputLimit, timeout, true, false};
}

std::vector<std::string> withPaths(std::vector<std::string> arguments, const std::vector<std::string>& paths) {
  arguments.emplace_back("--");
  for (const auto& path : paths) arguments.push_back(literalPathspec(path));
  return arguments;
}

constexpr std::string_view unknownRevisionPhrases[] = {"not a valid object name", "invalid reference",
                                                       "did not match any file(s) known to git", "invalid upstream",
                                                       "is not a commit"};
constexpr std::string_view localChangePhrases[] = {"would be overwritten", "local changes"};
constexpr std::string_view actionRevisionPhrases[] = {"unknown revision", "bad revision", "not a valid object name",
                                                      "Not a valid object name", "ambiguous argument"};
constexpr std::string_view actionLocalChangePhrases[] = {"local changes", "would be overwritten", "your local changes"};

// Runs when awaited: the writer's runner and the arguments travel by value.
Async<std::expected<void, GitFailure>> writeUnlessEmpty(std::shared_ptr<GitRunner> runner,
                                                        std::vector<std::string> arguments, bool isEmpty,
                                                        std::string root, CancelToken token) {
  if (isEmpty) co_return std::expected<void, GitFailure>();
  co_return co_await runWriteCommand(std::move(arguments), std::move(root), std::move(runner), std::move(token));
}

std::int64_t trackedChanges(const RepositorySnapshot& snapshot) {
  return static_cast<std::int64_t>(snapshot.status.staged.size() + snapshot.status.unstaged.size() +
                                   snapshot.status.conflicted.size());
}

std::expected<void, int> removeForGood(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::unexpected(ENOENT);
  std::filesystem::remove_all(path, error);
  if (error) return std::unexpected(error.value());
  return {};
}

}  // namespace

Async<std::expected<void, GitFailure>> runWriteCommand(std::vector<std::string> arguments, std::string root,
                                                       std::shared_ptr<GitRunner> runner, CancelToken token) {
  GitCommand command = writingCommand(std::move(arguments), std::move(root), std::chrono::seconds(60));
  auto output = co_await runner->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(standardExitFailure(*output));
  co_return std::expected<void, GitFailure>();
}

std::expected<void, GitFailure> requireCleanWorkingTree(const RepositorySnapshot& snapshot) {
  if (snapshot.operation != GitOperationState::clean)
    return std::unexpected(GitFailureCase::operationInProgress{snapshot.operation});
  if (const auto changes = trackedChanges(snapshot); changes > 0)
    return std::unexpected(GitFailureCase::dirtyWorkingTree{changes});
  return {};
}

IndexWriter::IndexWriter(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

Async<std::expected<void, GitFailure>> IndexWriter::stage(std::vector<std::string> paths, std::string root,
                                                          CancelToken token) const {
  return writeUnlessEmpty(runner_, withPaths({"add", "--all"}, paths), paths.empty(), std::move(root),
                          std::move(token));
}

Async<std::expected<void, GitFailure>> IndexWriter::unstage(std::vector<std::string> paths, std::string root,
                                                            CancelToken token) const {
  return writeUnlessEmpty(runner_, withPaths({"reset", "--quiet"}, paths), paths.empty(), std::move(root),
                          std::move(token));
}

DiscardWriter::DiscardWriter(std::shared_ptr<GitRunner> runner, Remove remove)
    : runner_(std::move(runner)), remove_(remove ? std::move(remove) : Remove(removeForGood)) {}

namespace {

Async<std::expected<bool, GitFailure>> probeHead(std::shared_ptr<GitRunner> runner, std::string root,
                                                 CancelToken token) {
  GitCommand command = readingCommand({"rev-parse", "--verify", "--quiet", "HEAD"}, std::move(root),
                                      standardOutputLimit, std::chrono::seconds(15));
  auto output = co_await runner->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  co_return output->exitCode == 0;
}

}  // namespace

Async<std::expected<bool, GitFailure>> DiscardWriter::hasHead(std::string root, CancelToken token) const {
  return probeHead(runner_, std::move(root), std::move(token));
}

std::expected<void, GitFailure> DiscardWriter::removeFiles(const std::vector<std::string>& paths,
                                                           const std::string& root) const {
  for (const auto& path : paths) {
    auto removed = remove_(root + "/" + path);
    if (!removed && removed.error() != ENOENT) return std::unexpected(GitFailureCase::commandFailed{1});
  }
  return {};
}

Async<std::expected<void, GitFailure>> DiscardWriter::discard(std::vector<DiscardEntry> entries, std::string root,
                                                              CancelToken token) const {
  return discarding(*this, std::move(entries), std::move(root), std::move(token));
}

Async<std::expected<void, GitFailure>> DiscardWriter::discarding(DiscardWriter self, std::vector<DiscardEntry> entries,
                                                                 std::string root, CancelToken token) {
  std::vector<std::string> unstaged;
  std::vector<std::string> everything;
  std::vector<std::string> untracked;
  for (const auto& entry : entries) {
    switch (entry.scope) {
      case DiscardScope::unstaged:
        unstaged.push_back(entry.path);
        break;
      case DiscardScope::stagedAndUnstaged:
        everything.push_back(entry.path);
        break;
      case DiscardScope::untracked:
        untracked.push_back(entry.path);
        break;
    }
  }
  if (!unstaged.empty()) {
    auto arguments = withPaths({"restore"}, unstaged);
    QV_CO_TRY_VOID(co_await runWriteCommand(std::move(arguments), root, self.runner_, token));
  }
  if (!everything.empty()) {
    QV_CO_TRY(auto head, co_await self.hasHead(root, token));
    if (head) {
      auto arguments = withPaths({"restore", "--staged", "--worktree"}, everything);
      QV_CO_TRY_VOID(co_await runWriteCommand(std::move(arguments), root, self.runner_, token));
    } else {
      // Without a commit there is no committed version to return to: unstage, then delete.
      auto arguments = withPaths({"reset", "--quiet"}, everything);
      QV_CO_TRY_VOID(co_await runWriteCommand(std::move(arguments), root, self.runner_, token));
      QV_CO_TRY_VOID(self.removeFiles(everything, root));
    }
  }
  if (!untracked.empty()) co_return self.removeFiles(untracked, root);
  co_return std::expected<void, GitFailure>();
}

CommitWriter::CommitWriter(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

std::expected<void, GitFailure> CommitWriter::validate(const std::string& message, const RepositorySnapshot& snapshot) {
  if (text::trimSpacesAndNewlines(message).empty()) return std::unexpected(GitFailureCase::emptyCommitMessage{});
  if (!snapshot.status.conflicted.empty())
    return std::unexpected(GitFailureCase::conflictsPresent{snapshot.status.conflicted});
  if (snapshot.operation != GitOperationState::clean)
    return std::unexpected(GitFailureCase::operationInProgress{snapshot.operation});
  if (snapshot.status.staged.empty()) return std::unexpected(GitFailureCase::nothingStaged{});
  return {};
}

Async<std::expected<std::optional<std::string>, GitFailure>> CommitWriter::commit(std::string message,
                                                                                  RepositorySnapshot snapshot,
                                                                                  std::string root,
                                                                                  CancelToken token) const {
  return committing(*this, std::move(message), std::move(snapshot), std::move(root), std::move(token));
}

Async<std::expected<std::optional<std::string>, GitFailure>> CommitWriter::committing(CommitWriter self,
                                                                                      std::string message,
                                                                                      RepositorySnapshot snapshot,
                                                                                      std::string root,
                                                                                      CancelToken token) {
  QV_CO_TRY_VOID(validate(message, snapshot));
  GitCommand command = writingCommand({"commit", "--file=-", "--cleanup=strip"}, root, std::chrono::seconds(600),
                                      Bytes::fromText(message));
  auto output = co_await self.runner_->run(std::move(command), token);
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(standardExitFailure(*output));
  // The commit exists from here on: a failed read of its id still answers success, only without the id,
  // so that a retry does not commit again.
  GitCommand head = readingCommand({"rev-parse", "HEAD"}, root, standardOutputLimit, std::chrono::seconds(30));
  auto id = co_await self.runner_->run(std::move(head), std::move(token));
  if (!id || id->exitCode != 0) co_return std::nullopt;
  std::string text = text::trimSpacesAndNewlines(id->text());
  if (text.empty()) co_return std::nullopt;
  co_return text;
}

CommitActionRunner::CommitActionRunner(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

std::vector<std::string> CommitActionRunner::arguments(CommitAction action, const std::string& commit) {
  switch (action) {
    case CommitAction::resetSoft:
      return {"reset", "--soft", commit};
    case CommitAction::resetMixed:
      return {"reset", "--mixed", commit};
    case CommitAction::resetHard:
      return {"reset", "--hard", commit};
    case CommitAction::revert:
      return {"revert", "--no-edit", commit};
    case CommitAction::cherryPick:
      return {"cherry-pick", commit};
  }
  return {};
}

GitFailure CommitActionRunner::classifyFailure(CommitAction action, const std::string& commit, const GitOutput& output) {
  const auto& error = output.standardError;
  if (detail::containsAny(error, actionRevisionPhrases)) return GitFailureCase::invalidRevision{commit};
  if (detail::containsAny(error, actionLocalChangePhrases))
    return GitFailureCase::dirtyWorkingTree{0};
  if (error.find("is a merge but no -m option") != std::string::npos)
    return GitFailureCase::unsupportedAction{action == CommitAction::revert ? GitOperationState::reverting
                                                                             : GitOperationState::cherryPicking};
  return GitFailureCase::commandFailed{output.exitCode};
}

Async<std::expected<void, GitFailure>> CommitActionRunner::perform(CommitAction action, std::string commit,
                                                                   std::string root, CancelToken token) const {
  return performing(*this, action, std::move(commit), std::move(root), std::move(token));
}

Async<std::expected<void, GitFailure>> CommitActionRunner::performing(CommitActionRunner self, CommitAction action,
                                                                      std::string commit, std::string root,
                                                                      CancelToken token) {
  const RevisionGuard guard(self.runner_);
  QV_CO_TRY(auto id, co_await guard.commit(commit, root, token));
  GitCommand command = writingCommand(arguments(action, id), root, std::chrono::seconds(120));
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode == 0) co_return std::expected<void, GitFailure>();
  const bool stopsOnConflicts = action == CommitAction::revert || action == CommitAction::cherryPick;
  if (stopsOnConflicts && text::lower(output->standardError).find("conflict") != std::string::npos)
    co_return std::expected<void, GitFailure>();
  co_return std::unexpected(classifyFailure(action, commit, *output));
}

BranchManager::BranchManager(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

std::optional<ParsedBranch> BranchManager::parseBranchLine(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto end = line.find('\0', start);
    fields.emplace_back(line.substr(start, end == std::string_view::npos ? line.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (fields.size() < 5) return std::nullopt;
  ParsedBranch branch;
  branch.isRemote = fields[0].starts_with("refs/remotes/");
  std::string name = fields[0];
  for (std::string_view prefix : {"refs/heads/", "refs/remotes/"})
    for (auto at = name.find(prefix); at != std::string::npos; at = name.find(prefix)) name.erase(at, prefix.size());
  if (name.ends_with("/HEAD")) return std::nullopt;
  branch.name = std::move(name);
  branch.isCurrent = fields[2] == "*";
  if (!fields[3].empty()) branch.upstream = fields[3];
  const std::string& tracking = fields[4];
  if (!tracking.empty() && tracking != "gone") {
    std::optional<std::int64_t> ahead;
    std::optional<std::int64_t> behind;
    std::size_t itemStart = 0;
    while (itemStart <= tracking.size()) {
      auto itemEnd = tracking.find(", ", itemStart);
      if (itemEnd == std::string::npos) itemEnd = tracking.size();
      std::vector<std::string> words;
      std::size_t wordStart = itemStart;
      while (wordStart < itemEnd) {
        const auto wordEnd = std::min(tracking.find(' ', wordStart), itemEnd);
        if (wordEnd > wordStart) words.push_back(tracking.substr(wordStart, wordEnd - wordStart));
        wordStart = wordEnd + 1;
      }
      itemStart = itemEnd + 2;
      if (words.size() != 2) continue;
      std::int64_t count = 0;
      const auto [end, error] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), count);
      if (error != std::errc() || end != words[1].data() + words[1].size()) continue;
      if (words[0] == "ahead") ahead = count;
      if (words[0] == "behind") behind = count;
    }
    branch.ahead = ahead.value_or(0);
    branch.behind = behind.value_or(0);
  }
  return branch;
}

std::vector<std::string> BranchManager::switchArguments(const std::string& name,
                                                        const std::vector<ParsedBranch>& branches) {
  std::set<std::string> locals;
  for (const auto& branch : branches)
    if (!branch.isRemote) locals.insert(branch.name);
  if (locals.contains(name)) return {"switch", "--", name};
  for (const auto& branch : branches) {
    if (!branch.isRemote || branch.name != name) continue;
    const auto slash = name.find('/');
    const std::string local = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    if (!local.empty() && locals.contains(local)) return {"switch", "--", local};
    return {"switch", "--track", "--", name};
  }
  return {"switch", "--", name};
}

Async<std::expected<std::vector<ParsedBranch>, GitFailure>> BranchManager::listBranches(std::string root,
                                                                                        CancelToken token) const {
  return listing(*this, std::move(root), std::move(token));
}

Async<std::expected<std::vector<ParsedBranch>, GitFailure>> BranchManager::listing(BranchManager self, std::string root,
                                                                                   CancelToken token) {
  GitCommand command = readingCommand(
      {"for-each-ref",
       "--format=%(refname)%00%(objectname)%00%(HEAD)%00%(upstream:short)%00%(upstream:track,nobracket)",
       "refs/heads", "refs/remotes"},
      std::move(root), standardOutputLimit, std::chrono::seconds(60));
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(standardExitFailure(*output));
  std::vector<ParsedBranch> branches;
  const std::string text = output->text();
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (end > start)
      if (auto branch = parseBranchLine(std::string_view(text).substr(start, end - start)))
        branches.push_back(std::move(*branch));
    start = end + 1;
  }
  co_return branches;
}

Async<std::expected<void, GitFailure>> BranchManager::switchBranch(std::string name, RepositorySnapshot snapshot,
                                                                   bool requiresCleanWorkingTree, std::string root,
                                                                   CancelToken token) const {
  return switching(*this, std::move(name), std::move(snapshot), requiresCleanWorkingTree, std::move(root),
                   std::move(token));
}

Async<std::expected<void, GitFailure>> BranchManager::switching(BranchManager self, std::string name,
                                                                RepositorySnapshot snapshot,
                                                                bool requiresCleanWorkingTree, std::string root,
                                                                CancelToken token) {
  if (requiresCleanWorkingTree) {
    if (auto clean = requireCleanWorkingTree(snapshot); !clean) co_return clean;
  } else if (snapshot.operation != GitOperationState::clean) {
    co_return std::unexpected(GitFailureCase::operationInProgress{snapshot.operation});
  }
  QV_CO_TRY(auto branches, co_await self.listBranches(root, token));
  GitCommand command = writingCommand(switchArguments(name, branches), root, std::chrono::seconds(120));
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode == 0) co_return std::expected<void, GitFailure>();
  const auto& error = output->standardError;
  if (detail::containsAny(error, unknownRevisionPhrases)) co_return std::unexpected(GitFailureCase::invalidRevision{name});
  if (detail::containsAny(error, localChangePhrases))
    co_return std::unexpected(GitFailureCase::dirtyWorkingTree{trackedChanges(snapshot)});
  co_return std::unexpected(GitFailureCase::commandFailed{output->exitCode});
}

Async<std::expected<void, GitFailure>> BranchManager::createBranch(std::string name,
                                                                   std::optional<std::string> startPoint,
                                                                   std::string root, CancelToken token) const {
  return creating(*this, std::move(name), std::move(startPoint), std::move(root), std::move(token));
}

Async<std::expected<void, GitFailure>> BranchManager::creating(BranchManager self, std::string name,
                                                               std::optional<std::string> startPoint, std::string root,
                                                               CancelToken token) {
  std::vector<std::string> arguments = {"branch", "--", name};
  if (startPoint) {
    // A start point reaches git only as a commit id.
    const RevisionGuard guard(self.runner_);
    QV_CO_TRY(auto id, co_await guard.commit(*startPoint, root, token));
    arguments.push_back(id);
  }
  GitCommand command = writingCommand(std::move(arguments), root, std::chrono::seconds(120));
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode == 0) co_return std::expected<void, GitFailure>();
  const auto& error = output->standardError;
  if (error.find("already exists") != std::string::npos) co_return std::unexpected(GitFailureCase::branchExists{name});
  if (detail::containsAny(error, unknownRevisionPhrases))
    co_return std::unexpected(GitFailureCase::invalidRevision{startPoint.value_or(name)});
  if (detail::containsAny(error, localChangePhrases)) co_return std::unexpected(GitFailureCase::dirtyWorkingTree{0});
  co_return std::unexpected(GitFailureCase::commandFailed{output->exitCode});
}

}  // namespace qv::git
