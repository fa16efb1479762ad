// Stash commands, the list format and the classification of failed applies, pops and drops.
#include "git/StashManager.h"

#include <charconv>

#include "core/Text.h"
#include "git/HistoryReader.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

GitCommand stashCommand(std::vector<std::string> arguments, std::string root, bool writes) {
  return GitCommand{std::move(arguments), std::move(root), std::nullopt, standardOutputLimit, std::chrono::seconds(120),
                    writes, false};
}

std::string selector(std::int64_t index) {
  return "stash@{" + std::to_string(index) + "}";
}

QV_ENUM(EntryAction, apply, pop, drop)

Async<std::expected<void, GitFailure>> changeEntry(std::shared_ptr<GitRunner> runner, EntryAction action,
                                                   std::int64_t index, std::string root, CancelToken token) {
  GitCommand command = stashCommand({"stash", std::string(rawValue(action)), selector(index)}, std::move(root), true);
  auto output = co_await runner->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode == 0) co_return std::expected<void, GitFailure>();
  std::string text = output->standardError;
  if (action != EntryAction::drop) text += "\n" + output->text();
  co_return std::unexpected(StashManager::entryFailure(index, output->exitCode, text));
}

Async<std::expected<std::vector<ParsedStash>, GitFailure>> listing(std::shared_ptr<GitRunner> runner, std::string root,
                                                                   CancelToken token) {
  GitCommand command = stashCommand({"stash", "list", "--format=%gd%x1f%H%x1f%cI%x1f%gs"}, std::move(root), false);
  auto output = co_await runner->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(standardExitFailure(*output));
  co_return StashManager::parseList(output->text());
}

Async<std::expected<bool, GitFailure>> pushing(std::shared_ptr<GitRunner> runner, std::optional<std::string> message,
                                               bool includeUntracked, std::string root, CancelToken token) {
  std::vector<std::string> arguments = {"stash", "push"};
  if (includeUntracked) arguments.emplace_back("--include-untracked");
  if (message && !message->empty()) {
    arguments.emplace_back("-m");
    arguments.push_back(*message);
  }
  GitCommand command = stashCommand(std::move(arguments), std::move(root), true);
  auto output = co_await runner->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(standardExitFailure(*output));
  co_return output->text().find("No local changes to save") == std::string::npos;
}

}  // namespace

StashManager::StashManager(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

std::pair<std::optional<std::string>, std::string> StashManager::splitSubject(const std::string& subject) {
  std::string_view rest = subject;
  if (rest.starts_with("WIP on ")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("On ")) {
    rest.remove_prefix(3);
  } else {
    return {std::nullopt, subject};
  }
  const auto colon = rest.find(':');
  if (rest.empty() || colon == std::string_view::npos) return {std::nullopt, subject};
  return {std::string(rest.substr(0, colon)), text::trimSpaces(rest.substr(colon + 1))};
}

std::vector<ParsedStash> StashManager::parseList(std::string_view output) {
  std::vector<ParsedStash> entries;
  std::size_t start = 0;
  while (start < output.size()) {
    const auto end = std::min(output.find('\n', start), output.size());
    const std::string_view line = output.substr(start, end - start);
    start = end + 1;
    std::vector<std::string_view> fields;
    std::size_t fieldStart = 0;
    for (;;) {
      const auto fieldEnd = line.find('\x1F', fieldStart);
      fields.push_back(line.substr(fieldStart, fieldEnd == std::string_view::npos ? line.npos : fieldEnd - fieldStart));
      if (fieldEnd == std::string_view::npos) break;
      fieldStart = fieldEnd + 1;
    }
    if (fields.size() < 4) continue;
    const auto open = fields[0].find('{');
    const auto close = fields[0].find('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) continue;
    const std::string_view number = fields[0].substr(open + 1, close - open - 1);
    std::int64_t index = 0;
    const auto [numberEnd, error] = std::from_chars(number.data(), number.data() + number.size(), index);
    if (error != std::errc() || numberEnd != number.data() + number.size()) continue;
    const auto createdAt = parseInternetDateTime(text::trimSpacesAndNewlines(fields[2]));
    if (!createdAt) continue;
    auto [branch, message] = splitSubject(std::string(fields[3]));
    entries.push_back(ParsedStash{index, std::string(fields[1]), std::move(message), std::move(branch), *createdAt});
  }
  return entries;
}

std::vector<std::string> StashManager::conflictEntries(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::string entry;
    if (line.starts_with('\t')) {
      entry = text::trimSpaces(line.substr(1));
    } else if (line.starts_with("CONFLICT")) {
      const auto colon = line.rfind(':');
      if (colon != std::string_view::npos) entry = text::trimSpaces(line.substr(colon + 1));
    }
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

GitFailure StashManager::entryFailure(std::int64_t index, std::int32_t exitCode, const std::string& text) {
  for (std::string_view phrase : {"only has", "is not a valid reference", "does not exist"})
    if (text.find(phrase) != std::string::npos) return GitFailureCase::stashNotFound{index};
  for (std::string_view phrase : {"CONFLICT", "would be overwritten", "Merge conflict"})
    if (text.find(phrase) != std::string::npos) return GitFailureCase::stashConflict{conflictEntries(text)};
  return GitFailureCase::commandFailed{exitCode};
}

Async<std::expected<std::vector<ParsedStash>, GitFailure>> StashManager::list(GitRepository repository,
                                                                             CancelToken token) const {
  return listing(runner_, std::move(repository.root), std::move(token));
}

Async<std::expected<bool, GitFailure>> StashManager::push(std::optional<std::string> message, bool includeUntracked,
                                                          GitRepository repository, CancelToken token) const {
  return pushing(runner_, std::move(message), includeUntracked, std::move(repository.root), std::move(token));
}

Async<std::expected<void, GitFailure>> StashManager::apply(std::int64_t index, GitRepository repository,
                                                           CancelToken token) const {
  return changeEntry(runner_, EntryAction::apply, index, std::move(repository.root), std::move(token));
}

Async<std::expected<void, GitFailure>> StashManager::pop(std::int64_t index, GitRepository repository,
                                                         CancelToken token) const {
  return changeEntry(runner_, EntryAction::pop, index, std::move(repository.root), std::move(token));
}

Async<std::expected<void, GitFailure>> StashManager::drop(std::int64_t index, GitRepository repository,
                                                          CancelToken token) const {
  return changeEntry(runner_, EntryAction::drop, index, std::move(repository.root), std::move(token));
}

}  // namespace qv::git
