// Sync command lines, progress lines, and the classification of what git said when it failed.
#include "git/SyncRunner.h"

#include <charconv>

#include "core/Text.h"
#include "git/detail/GitText.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

Async<std::expected<SyncRunner::SyncOutcome, GitFailure>> syncing(std::shared_ptr<GitRunner> runner,
                                                                  SyncOperation operation, GitRepository repository,
                                                                  SyncRunner::ProgressHandler progress,
                                                                  CancelToken token) {
  if (operation.remote) {
    // git takes any URL or path in the remote's place; only the repository's own remotes may be named.
    QV_CO_TRY(const bool listed, co_await SyncRunner::isConfiguredRemote(runner, *operation.remote, repository.root, token));
    if (!listed) co_return std::unexpected(GitFailureCase::unknownRemote{*operation.remote});
  }
  GitCommand command{SyncRunner::arguments(operation), repository.root, std::nullopt, standardOutputLimit,
                     std::chrono::seconds(1800), true, false, true};
  auto onLine = [progress](std::string line) {
    if (!progress) return;
    if (auto report = SyncRunner::parseProgress(line)) progress(*report);
  };
  auto output = co_await runner->runReportingLines(std::move(command), std::move(onLine), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  const std::string text = output->standardError + "\n" + output->text();
  if (output->exitCode == 0 || SyncRunner::isMergeConflict(text, operation.kind)) {
    if (progress) progress(SyncRunner::Progress{SyncPhase::finished, std::nullopt, std::nullopt});
    SyncRunner::SyncOutcome outcome;
    if (operation.kind == SyncOperation::Kind::push) outcome.updatedReferences = SyncRunner::updatedReferences(output->text());
    co_return outcome;
  }
  if (SyncRunner::isRefusedTransport(output->standardError))
    co_return std::unexpected(GitFailureCase::unknownRemote{operation.remote.value_or("origin")});
  if (SyncRunner::isAuthenticationFailure(text))
    co_return std::unexpected(GitFailureCase::authenticationRequired{operation.remote.value_or("origin")});
  if (auto code = SyncRunner::rejectionCode(text)) co_return std::unexpected(GitFailureCase::remoteRejected{*code});
  co_return std::unexpected(GitFailureCase::commandFailed{output->exitCode});
}

}  // namespace

Async<std::expected<bool, GitFailure>> SyncRunner::isConfiguredRemote(std::shared_ptr<GitRunner> runner,
                                                                      std::string name, std::string root,
                                                                      CancelToken token) {
  if (name.empty() || name.starts_with('-')) co_return false;
  GitCommand command = readingCommand({"remote"}, std::move(root), standardOutputLimit, std::chrono::seconds(30));
  auto output = co_await runner->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(standardExitFailure(*output));
  const std::string text = output->text();
  for (const auto line : detail::splitDroppingEmpty(text, '\n'))
    if (line == name) co_return true;
  co_return false;
}

bool SyncRunner::isRefusedTransport(std::string_view text) {
  return text.find("transport '") != std::string_view::npos && text.find("' not allowed") != std::string_view::npos;
}

SyncRunner::SyncRunner(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

std::vector<std::string> SyncRunner::arguments(const SyncOperation& operation) {
  std::vector<std::string> arguments;
  switch (operation.kind) {
    case SyncOperation::Kind::fetch:
      arguments = {"fetch", "--progress", "--prune"};
      break;
    case SyncOperation::Kind::pull:
      arguments = {"pull", "--progress"};
      if (operation.pullStrategy == SyncOperation::PullStrategy::merge) arguments.emplace_back("--no-rebase");
      if (operation.pullStrategy == SyncOperation::PullStrategy::rebase) arguments.emplace_back("--rebase");
      break;
    case SyncOperation::Kind::push:
      arguments = {"push", "--porcelain", "--progress"};
      if (operation.setUpstream) arguments.emplace_back("--set-upstream");
      break;
  }
  if (operation.remote) arguments.push_back(*operation.remote);
  return arguments;
}

std::optional<SyncRunner::Progress> SyncRunner::parseProgress(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  static constexpr std::pair<std::string_view, SyncPhase> labels[] = {
      {"Enumerating objects", SyncPhase::enumerating}, {"Counting objects", SyncPhase::counting},
      {"Compressing objects", SyncPhase::compressing}, {"Delta compression", SyncPhase::compressing},
      {"Writing objects", SyncPhase::writing},         {"Receiving objects", SyncPhase::receiving},
      {"Resolving deltas", SyncPhase::resolving}};
  const std::string label = text::trimSpaces(line.substr(0, colon));
  std::optional<SyncPhase> phase;
  for (const auto& [name, value] : labels)
    if (label == name) phase = value;
  if (!phase) return std::nullopt;
  Progress progress{*phase, std::nullopt, std::nullopt};
  const std::string_view rest = line.substr(colon + 1);
  const auto open = rest.find('(');
  const auto close = rest.find(')');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    std::vector<std::string_view> pieces;
    const std::string_view inside = rest.substr(open + 1, close - open - 1);
    std::size_t start = 0;
    while (start <= inside.size()) {
      const auto end = std::min(inside.find('/', start), inside.size());
      if (end > start) pieces.push_back(inside.substr(start, end - start));
      start = end + 1;
    }
    if (pieces.size() == 2) {
      const auto completed = detail::decimal(pieces[0]);
      const auto total = detail::decimal(pieces[1]);
      if (completed && total) {
        progress.completed = completed;
        progress.total = total;
      }
    }
  }
  return progress;
}

bool SyncRunner::isAuthenticationFailure(std::string_view text) {
  return detail::containsAny(text, {"could not read Username", "could not read Password", "terminal prompts disabled",
                            "Authentication failed", "Permission denied (publickey)",
                            "Could not read from remote repository", "Host key verification failed",
                            "unable to read askpass response"});
}

bool SyncRunner::isMergeConflict(std::string_view text, SyncOperation::Kind kind) {
  return kind == SyncOperation::Kind::pull && !isAuthenticationFailure(text) &&
         detail::containsAny(text, {"CONFLICT", "Automatic merge failed", "could not apply"});
}

std::optional<RemoteRejectionCode> SyncRunner::rejectionCode(std::string_view text) {
  if (!detail::containsAny(text, {"[rejected]", "[remote rejected]", "failed to push"})) return std::nullopt;
  if (detail::containsAny(text, {"protected branch", "protected-branch"})) return RemoteRejectionCode::protectedBranch;
  if (text.find("hook declined") != std::string_view::npos) return RemoteRejectionCode::hookDeclined;
  if (detail::containsAny(text, {"fetch first", "non-fast-forward", "stale info"})) return RemoteRejectionCode::nonFastForward;
  return RemoteRejectionCode::unknown;
}

std::vector<std::string> SyncRunner::updatedReferences(std::string_view porcelain) {
  std::vector<std::string> references;
  std::size_t start = 0;
  while (start < porcelain.size()) {
    const auto end = std::min(porcelain.find('\n', start), porcelain.size());
    const std::string_view line = porcelain.substr(start, end - start);
    start = end + 1;
    if (line.empty() || (line.front() != ' ' && line.front() != '*' && line.front() != '+')) continue;
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    while (pieceStart <= line.size()) {
      const auto pieceEnd = std::min(line.find('\t', pieceStart), line.size());
      if (pieceEnd > pieceStart) pieces.push_back(line.substr(pieceStart, pieceEnd - pieceStart));
      pieceStart = pieceEnd + 1;
    }
    if (pieces.size() >= 2) references.emplace_back(pieces[1]);
  }
  return references;
}

Async<std::expected<SyncRunner::SyncOutcome, GitFailure>> SyncRunner::run(SyncOperation operation,
                                                                          GitRepository repository,
                                                                          ProgressHandler progress,
                                                                          CancelToken token) const {
  return syncing(runner_, std::move(operation), std::move(repository), std::move(progress), std::move(token));
}

}  // namespace qv::git
