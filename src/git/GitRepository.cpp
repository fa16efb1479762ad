// Locating a repository with rev-parse, the local text-conversion question and the operation markers.
#include "git/GitRepository.h"


#include "core/Text.h"
#include "platform/posix/SystemCalls.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

GitCommand readingCommand(std::vector<std::string> arguments, std::string workingDirectory, std::int64_t outputLimit,
                          std::chrono::nanoseconds timeout, bool foldsUnicodeCase) {
  return GitCommand{std::move(arguments), std::move(workingDirectory), std::nullopt, outputLimit, timeout, false,
                    foldsUnicodeCase};
}

RepositoryLocator::RepositoryLocator(std::shared_ptr<GitRunner> runner,
                                     std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics)
    : runner_(std::move(runner)), diagnostics_(std::move(diagnostics)) {}

Async<std::expected<GitRepository, GitFailure>> RepositoryLocator::locate(std::string folder,
                                                                           CancelToken token) const {
  return locating(*this, std::move(folder), std::move(token));
}

Async<std::expected<GitRepository, GitFailure>> RepositoryLocator::locating(RepositoryLocator self, std::string folder,
                                                                            CancelToken token) {
  auto& runner = self.runner_;
  auto& diagnostics = self.diagnostics_;
  GitCommand command = readingCommand({"rev-parse", "--show-toplevel", "--absolute-git-dir"}, folder,
                                      standardOutputLimit, std::chrono::seconds(15));
  auto output = co_await runner->run(std::move(command), token);
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) {
    // git refuses a repository of another user; the owner learns which folder it was.
    if (diagnostics && output->standardError.find("dubious ownership") != std::string::npos) {
      using diagnostics::DiagnosticEvent;
      std::vector<DiagnosticEvent::Detail> details;
      details.push_back(DiagnosticEvent::Detail{"folder", folder, true});
      auto event = DiagnosticEvent::make(DiagnosticEvent::Level::warning, DiagnosticEvent::Area::git,
                                         "git refused a repository owned by another user", std::move(details));
      co_await diagnostics->record(std::move(event));
    }
    co_return std::unexpected(GitFailureCase::notARepository{});
  }
  std::vector<std::string> lines;
  const std::string text = output->text();
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 2) co_return std::unexpected(GitFailureCase::notARepository{});
  co_return GitRepository{lines[0], lines[1]};
}

Async<bool> RepositoryLocator::hasLocalTextConversion(std::string folder, CancelToken token) const {
  return askingTextConversion(*this, std::move(folder), std::move(token));
}

Async<bool> RepositoryLocator::askingTextConversion(RepositoryLocator self, std::string folder, CancelToken token) {
  auto& runner = self.runner_;
  GitCommand command = readingCommand({"config", "--show-scope", "--get-regexp", "^diff\\..+\\.textconv$"}, folder,
                                      262'144, std::chrono::seconds(10));
  auto output = co_await runner->run(std::move(command), token);
  if (!output) co_return true;
  if (output->exitCode != 0) co_return !(output->exitCode == 1 && output->standardOutput.empty());
  const std::string text = output->text();
  std::size_t start = 0;
  while (start < text.size()) {
    // Every line break git could print counts; only the scope before the first tab matters.
    auto end = text.find_first_of("\n\v\f\r", start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    const auto scope = line.substr(0, line.find('\t'));
    if (scope == "local" || scope == "worktree") co_return true;
    start = end + 1;
  }
  co_return false;
}

OperationStateReader::OperationStateReader(ExistenceTest fileManager) : fileManager_(std::move(fileManager)) {
  if (!fileManager_)
    fileManager_ = [](const std::string& path) {
      return platform::posix::lstat(path).has_value();
    };
}

GitOperationState OperationStateReader::state(const GitRepository& repository) const {
  static constexpr std::pair<std::string_view, GitOperationState> markers[] = {
      {"rebase-merge", GitOperationState::rebasing},     {"rebase-apply", GitOperationState::rebasing},
      {"CHERRY_PICK_HEAD", GitOperationState::cherryPicking}, {"REVERT_HEAD", GitOperationState::reverting},
      {"MERGE_HEAD", GitOperationState::merging},        {"BISECT_LOG", GitOperationState::bisecting},
  };
  for (const auto& [component, state] : markers)
    if (fileManager_(repository.gitDirectory + "/" + std::string(component))) return state;
  return GitOperationState::clean;
}

}  // namespace qv::git
