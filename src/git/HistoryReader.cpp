// Log and show command lines, the commit record format and its parsers.
#include "git/HistoryReader.h"

#include <charconv>
#include <chrono>

#include "core/Integers.h"
#include "core/Text.h"
#include "git/detail/GitText.h"
#include "git/GitRepository.h"
#include "git/RevisionGuard.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

constexpr std::string_view unitSeparator = "\x1F";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t index = at; index < at + count; ++index) {
    if (text[index] < '0' || text[index] > '9') return std::nullopt;
    value = value * 10 + (text[index] - '0');
  }
  return value;
}

std::string trimLineBreaks(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::optional<Timestamp> parseInternetDateTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS followed by Z or ±HH:MM.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  std::string_view zone = text.substr(19);
  std::chrono::minutes offset{0};
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto zoneHours = digits(zone, 1, 2), zoneMinutes = digits(zone, 4, 2);
    if (!zoneHours || !zoneMinutes || *zoneHours > 23 || *zoneMinutes > 59) return std::nullopt;
    offset = std::chrono::hours(*zoneHours) + std::chrono::minutes(*zoneMinutes);
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  const auto local = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                     std::chrono::seconds(*second);
  return std::chrono::time_point_cast<std::chrono::microseconds>(local - offset);
}

std::vector<ParsedChange> parseRawChanges(const std::vector<std::string>& rawTokens) {
  std::vector<std::string> tokens;
  for (const auto& token : rawTokens) {
    std::string trimmed = trimLineBreaks(token);
    if (!trimmed.empty()) tokens.push_back(std::move(trimmed));
  }
  std::vector<ParsedChange> changes;
  std::size_t index = 0;
  while (index < tokens.size()) {
    const std::string& head = tokens[index];
    if (head.front() != ':') {
      ++index;
      continue;
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < head.size()) {
      const auto end = std::min(head.find(' ', start), head.size());
      if (end > start) fields.push_back(head.substr(start, end - start));
      start = end + 1;
    }
    if (fields.size() <= 4 || index + 1 >= tokens.size()) {
      ++index;
      continue;
    }
    const std::string& status = fields[4];
    const std::string& first = tokens[index + 1];
    index += 2;
    if (status.empty()) continue;
    switch (status.front()) {
      case 'A':
        changes.push_back({first, ParsedChangeKindCase::added{}, false});
        break;
      case 'M':
        changes.push_back({first, ParsedChangeKindCase::modified{}, false});
        break;
      case 'D':
        changes.push_back({first, ParsedChangeKindCase::deleted{}, false});
        break;
      case 'T':
        changes.push_back({first, ParsedChangeKindCase::typeChanged{}, false});
        break;
      case 'R':
      case 'C':
        if (index < tokens.size()) {
          const std::string& second = tokens[index++];
          if (status.front() == 'R') {
            changes.push_back({second, ParsedChangeKindCase::renamed{first}, false});
          } else {
            changes.push_back({second, ParsedChangeKindCase::copied{first}, false});
          }
        }
        break;
      default:
        break;
    }
  }
  return changes;
}

const std::string& HistoryReader::commitFormat() {
  static const std::string format = "%H%x1f%P%x1f%an%x1f%ae%x1f%aI%x1f%cn%x1f%ce%x1f%cI%x1f%s%x1f%D%x1f%b";
  return format;
}

HistoryReader::HistoryReader(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

std::vector<ParsedRef> HistoryReader::parseRefs(std::string_view decoration) {
  std::vector<ParsedRef> refs;
  std::size_t start = 0;
  while (start <= decoration.size()) {
    const auto end = std::min(decoration.find(',', start), decoration.size());
    std::string piece(decoration.substr(start, end - start));
    start = end + 1;
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.erase(0, 1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.pop_back();
    if (piece.empty()) continue;
    if (const auto arrow = piece.find(" -> "); arrow != std::string::npos) piece = piece.substr(arrow + 4);
    if (piece == "HEAD") {
      refs.push_back({ParsedRef::Kind::head, "HEAD"});
    } else if (startsWith(piece, "tag: refs/tags/")) {
      refs.push_back({ParsedRef::Kind::tag, piece.substr(15)});
    } else if (startsWith(piece, "refs/heads/")) {
      refs.push_back({ParsedRef::Kind::local, piece.substr(11)});
    } else if (startsWith(piece, "refs/remotes/")) {
      refs.push_back({ParsedRef::Kind::remote, piece.substr(13)});
    }
  }
  return refs;
}

std::optional<ParsedCommit> HistoryReader::parseCommit(std::string_view record) {
  std::vector<std::string_view> fields;
  fields.reserve(12);
  std::size_t start = 0;
  for (;;) {
    const auto end = record.find(unitSeparator, start);
    fields.push_back(record.substr(start, end == std::string_view::npos ? record.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (fields.size() < 11) return std::nullopt;
  const auto authorDate = parseInternetDateTime(text::trimSpacesAndNewlines(fields[4]));
  if (!authorDate) return std::nullopt;
  const auto committerDate = parseInternetDateTime(text::trimSpacesAndNewlines(fields[7]));
  if (!committerDate) return std::nullopt;
  ParsedCommit commit;
  commit.id = text::trimSpacesAndNewlines(fields[0]);
  std::size_t parentStart = 0;
  const std::string_view parents = fields[1];
  while (parentStart < parents.size()) {
    const auto end = std::min(parents.find(' ', parentStart), parents.size());
    if (end > parentStart) commit.parents.emplace_back(parents.substr(parentStart, end - parentStart));
    parentStart = end + 1;
  }
  commit.authorName = fields[2];
  commit.authorEmail = fields[3];
  commit.authorDate = *authorDate;
  commit.committerName = fields[5];
  commit.committerEmail = fields[6];
  commit.committerDate = *committerDate;
  commit.summary = fields[8];
  commit.refs = parseRefs(fields[9]);
  std::string body = text::trimSpacesAndNewlines(fields[10]);
  if (!body.empty()) commit.body = std::move(body);
  return commit;
}

std::vector<ParsedCommit> HistoryReader::parseCommits(std::span<const std::uint8_t> output) {
  std::vector<ParsedCommit> commits;
  for (const auto& piece : detail::splitAtNul(output, true)) {
    if (piece.empty()) continue;
    if (auto commit = parseCommit(piece)) commits.push_back(std::move(*commit));
  }
  return commits;
}

GitFailure HistoryReader::exitFailure(std::int32_t exitCode, std::string_view standardError,
                                      std::optional<std::string> revision) {
  for (std::string_view phrase : {"unknown revision", "bad revision", "not a valid object name"})
    if (standardError.find(phrase) != std::string_view::npos)
      return GitFailureCase::invalidRevision{revision.value_or("")};
  if (standardError.find("not a git repository") != std::string_view::npos) return GitFailureCase::notARepository{};
  return GitFailureCase::commandFailed{exitCode};
}

std::vector<std::string> HistoryReader::pageArguments(const PageRequest& request) {
  std::vector<std::string> arguments = {"log", "-z", "--decorate=full", "--format=" + commitFormat(),
                                        "--max-count=" + std::to_string(std::max<std::int64_t>(request.limit, 1))};
  if (request.skip > 0) arguments.push_back("--skip=" + std::to_string(request.skip));
  if (request.graph) {
    arguments.emplace_back("--topo-order");
    arguments.emplace_back("--all");
  }
  bool filtered = false;
  if (request.author && !request.author->empty()) {
    arguments.push_back("--author=" + *request.author);
    filtered = true;
  }
  if (request.messageContains && !request.messageContains->empty()) {
    arguments.push_back("--grep=" + *request.messageContains);
    arguments.emplace_back("--all-match");
    filtered = true;
  }
  if (filtered) arguments.emplace_back("--fixed-strings");
  if (request.revision && !request.revision->empty()) arguments.push_back(*request.revision);
  if (request.path && !request.path->empty()) {
    arguments.emplace_back("--");
    arguments.push_back(literalPathspec(*request.path));
  }
  return arguments;
}

Async<std::expected<ParsedCommitPage, GitFailure>> HistoryReader::page(PageRequest request, std::string repository,
                                                                       CancelToken token) const {
  return paging(*this, std::move(request), std::move(repository), std::move(token));
}

Async<std::expected<ParsedCommitPage, GitFailure>> HistoryReader::paging(HistoryReader self, PageRequest request,
                                                                         std::string repository, CancelToken token) {
  const std::optional<std::string> asked = request.revision;
  if (request.revision && !request.revision->empty()) {
    const RevisionGuard guard(self.runner_);
    QV_CO_TRY(auto id, co_await guard.commit(*request.revision, repository, token));
    request.revision = id;
  }
  GitCommand command =
      readingCommand(pageArguments(request), std::move(repository), standardOutputLimit, std::chrono::seconds(120));
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(exitFailure(output->exitCode, output->standardError, asked));
  ParsedCommitPage page;
  page.commits = parseCommits(output->standardOutput);
  if (static_cast<std::int64_t>(page.commits.size()) == request.limit) {
    // An absurd skip ends the paging instead of overflowing.
    page.nextOffset = checkedAdd(request.skip, request.limit);
  }
  co_return page;
}

Async<std::expected<std::pair<ParsedCommit, std::vector<ParsedChange>>, GitFailure>> HistoryReader::details(
    std::string commit, std::string repository, CancelToken token) const {
  return detailing(*this, std::move(commit), std::move(repository), std::move(token));
}

Async<std::expected<std::pair<ParsedCommit, std::vector<ParsedChange>>, GitFailure>> HistoryReader::detailing(
    HistoryReader self, std::string commit, std::string repository, CancelToken token) {
  const RevisionGuard guard(self.runner_);
  QV_CO_TRY(auto id, co_await guard.commit(commit, repository, token));
  GitCommand command = readingCommand(
      {"show", "-z", "--decorate=full", "--format=" + commitFormat(), "--raw", "-M", "--no-color", id},
      std::move(repository), standardOutputLimit, std::chrono::seconds(120));
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(exitFailure(output->exitCode, output->standardError, commit));
  auto pieces = detail::splitAtNul(output->standardOutput, true);
  auto parsed = pieces.empty() ? std::nullopt : parseCommit(pieces.front());
  if (!parsed) co_return std::unexpected(GitFailureCase::malformedOutput{"подробности коммита не разобрать"});
  pieces.erase(pieces.begin());
  co_return std::pair(std::move(*parsed), parseRawChanges(pieces));
}

}  // namespace qv::git
