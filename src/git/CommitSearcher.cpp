// The commit-id lookup, the message and author searches, their merge and the branch queries.
#include "git/CommitSearcher.h"

#include <algorithm>
#include <set>

#include "core/Text.h"
#include "git/GitRepository.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

GitCommand quick(std::vector<std::string> arguments, const std::string& repository) {
  return readingCommand(std::move(arguments), repository, standardOutputLimit, std::chrono::seconds(60));
}

std::vector<std::string> searchPrefix(CommitSearchScope scope, std::int64_t limit) {
  std::vector<std::string> arguments = {"log", "-z", "--decorate=full", "--format=" + HistoryReader::commitFormat(),
                                        "--max-count=" + std::to_string(std::max<std::int64_t>(limit, 1))};
  if (scope == CommitSearchScope::allBranches) arguments.emplace_back("--all");
  arguments.emplace_back("--regexp-ignore-case");
  return arguments;
}

}  // namespace

CommitSearcher::CommitSearcher(std::shared_ptr<GitRunner> runner, HistoryReader history)
    : runner_(std::move(runner)), history_(std::move(history)) {}

bool CommitSearcher::looksLikeCommitID(std::string_view text) {
  std::size_t count = 0;
  std::size_t index = 0;
  while (index < text.size()) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x80) {
      if (hexDigitValue(static_cast<char>(byte)) < 0) return false;
      ++index;
    } else if (byte == 0xEF && index + 2 < text.size()) {
      // U+FF10..U+FF19, U+FF21..U+FF26, U+FF41..U+FF46: EF BC 90-99, EF BC A1-A6, EF BD 81-86.
      const auto second = static_cast<unsigned char>(text[index + 1]);
      const auto third = static_cast<unsigned char>(text[index + 2]);
      const bool fullWidth = (second == 0xBC && ((third >= 0x90 && third <= 0x99) || (third >= 0xA1 && third <= 0xA6))) ||
                             (second == 0xBD && third >= 0x81 && third <= 0x86);
      if (!fullWidth) return false;
      index += 3;
    } else {
      return false;
    }
    ++count;
  }
  return count >= 4 && count <= 40;
}

std::vector<std::string> CommitSearcher::messageSearchArguments(const std::string& text, CommitSearchScope scope,
                                                                std::int64_t limit) {
  auto arguments = searchPrefix(scope, limit);
  arguments.push_back("--grep=" + text);
  arguments.emplace_back("--all-match");
  arguments.emplace_back("--fixed-strings");
  return arguments;
}

std::vector<std::string> CommitSearcher::authorSearchArguments(const std::string& text, CommitSearchScope scope,
                                                               std::int64_t limit) {
  auto arguments = searchPrefix(scope, limit);
  arguments.push_back("--author=" + text);
  arguments.emplace_back("--fixed-strings");
  return arguments;
}

std::vector<std::string> CommitSearcher::branchNames(std::string_view output) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < output.size()) {
    const auto end = std::min(output.find('\n', start), output.size());
    std::string line = text::trimSpacesAndNewlines(output.substr(start, end - start));
    start = end + 1;
    if (line.empty() || (line.size() >= 5 && line.ends_with("/HEAD"))) continue;
    if (line.starts_with("refs/heads/")) {
      line.erase(0, 11);
    } else if (line.starts_with("refs/remotes/")) {
      line.erase(0, 13);
    }
    names.push_back(std::move(line));
  }
  return names;
}

Async<std::expected<std::vector<CommitMatch>, GitFailure>> CommitSearcher::search(std::string query,
                                                                                  CommitSearchScope scope,
                                                                                  std::int64_t limit,
                                                                                  std::string repository,
                                                                                  CancelToken token) const {
  return searching(*this, std::move(query), scope, limit, std::move(repository), std::move(token));
}

Async<std::expected<std::vector<CommitMatch>, GitFailure>> CommitSearcher::searching(CommitSearcher self,
                                                                                     std::string query,
                                                                                     CommitSearchScope scope,
                                                                                     std::int64_t limit,
                                                                                     std::string repository,
                                                                                     CancelToken token) {
  const std::string text = text::trimSpacesAndNewlines(query);
  if (text.empty()) co_return std::vector<CommitMatch>{};

  std::vector<ParsedCommit> results;
  std::set<std::string> seen;
  if (looksLikeCommitID(text)) {
    GitCommand check = quick({"rev-parse", "--verify", "--quiet", text + "^{commit}"}, repository);
    auto named = co_await self.runner_->run(std::move(check), token);
    if (!named) co_return std::unexpected(gitFailure(named.error()));
    const std::string id = named->exitCode == 0 ? text::trimSpacesAndNewlines(named->text()) : std::string();
    if (!id.empty()) {
      GitCommand one = readingCommand({"log", "-z", "--decorate=full", "--format=" + HistoryReader::commitFormat(),
                                       "--max-count=1", id},
                                      repository, standardOutputLimit, std::chrono::seconds(120));
      auto output = co_await self.runner_->run(std::move(one), token);
      if (!output) co_return std::unexpected(gitFailure(output.error()));
      if (output->exitCode != 0)
        co_return std::unexpected(HistoryReader::exitFailure(output->exitCode, output->standardError, id));
      auto commits = HistoryReader::parseCommits(output->standardOutput);
      if (!commits.empty()) {
        seen.insert(commits.front().id);
        results.push_back(std::move(commits.front()));
      }
    }
  }

  std::vector<ParsedCommit> matches;
  for (int pass = 0; pass < 2; ++pass) {
    auto arguments = pass == 0 ? messageSearchArguments(text, scope, limit) : authorSearchArguments(text, scope, limit);
    GitCommand command = readingCommand(std::move(arguments), repository, standardOutputLimit,
                                        std::chrono::seconds(120), true);
    auto output = co_await self.runner_->run(std::move(command), token);
    if (!output) co_return std::unexpected(gitFailure(output.error()));
    if (output->exitCode != 0)
      co_return std::unexpected(HistoryReader::exitFailure(output->exitCode, output->standardError, std::nullopt));
    for (auto& commit : HistoryReader::parseCommits(output->standardOutput)) {
      const bool earlier = std::any_of(matches.begin(), matches.end(),
                                       [&](const ParsedCommit& other) { return other.id == commit.id; });
      if (!earlier) matches.push_back(std::move(commit));
    }
  }
  std::stable_sort(matches.begin(), matches.end(), [](const ParsedCommit& a, const ParsedCommit& b) {
    return a.committerDate > b.committerDate;
  });
  for (auto& commit : matches)
    if (seen.insert(commit.id).second) results.push_back(std::move(commit));
  if (static_cast<std::int64_t>(results.size()) > std::max<std::int64_t>(limit, 0))
    results.resize(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));

  std::vector<CommitMatch> found;
  found.reserve(results.size());
  for (std::size_t index = 0; index < results.size(); ++index) {
    CommitMatch match{std::move(results[index]), std::nullopt};
    if (index < branchLookups) {
      GitCommand branches = quick({"branch", "--all", "--contains", match.commit.id, "--format=%(refname)"}, repository);
      auto output = co_await self.runner_->run(std::move(branches), token);
      if (!output) co_return std::unexpected(gitFailure(output.error()));
      match.branches = output->exitCode == 0 ? branchNames(output->text()) : std::vector<std::string>{};
    }
    found.push_back(std::move(match));
  }
  co_return found;
}

}  // namespace qv::git
