// Commit history one page at a time and one commit's details, read in a record layout of our own:
// eleven fields separated by U+001F, one NUL-terminated record per commit. The record parser, the
// decoration parser, the raw change-list parser and the exit classification serve other readers too.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Enum.h"
#include "core/Time.h"
#include "git/GitCommand.h"
#include "git/GitRunner.h"
#include "git/StatusParser.h"

namespace qv::git {

struct ParsedRef {
  QV_NESTED_ENUM(Kind, local, remote, tag, head);
  Kind kind = Kind::local;
  std::string name;
  friend bool operator==(const ParsedRef&, const ParsedRef&) = default;
};

struct ParsedCommit {
  std::string id;
  std::vector<std::string> parents;
  std::string authorName;
  std::string authorEmail;
  Timestamp authorDate;
  std::string committerName;
  std::string committerEmail;
  Timestamp committerDate;
  std::string summary;
  std::optional<std::string> body;
  std::vector<ParsedRef> refs;
  friend bool operator==(const ParsedCommit&, const ParsedCommit&) = default;
};

struct ParsedCommitPage {
  std::vector<ParsedCommit> commits;
  // The skip count of the next page; none on the last one.
  std::optional<std::int64_t> nextOffset;
  friend bool operator==(const ParsedCommitPage&, const ParsedCommitPage&) = default;
};

// An ISO 8601 date-time to the second with a zone of "Z" or a signed hours:minutes offset, as git
// prints it for "%aI" and "%cI".
std::optional<Timestamp> parseInternetDateTime(std::string_view text);

// The fields of a "--raw -z" listing (the output split at NUL) as changes, in order.
std::vector<ParsedChange> parseRawChanges(const std::vector<std::string>& tokens);

class HistoryReader {
 public:
  static const std::string& commitFormat();

  explicit HistoryReader(std::shared_ptr<GitRunner> runner);

  struct PageRequest {
    std::int64_t limit = 50;
    std::int64_t skip = 0;
    std::optional<std::string> author;
    std::optional<std::string> messageContains;
    std::optional<std::string> revision;
    // Relative to the repository's top folder; matched literally.
    std::optional<std::string> path;
    bool graph = false;
  };

  concurrency::Async<std::expected<ParsedCommitPage, GitFailure>> page(PageRequest request, std::string repository,
                                                                       concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<std::pair<ParsedCommit, std::vector<ParsedChange>>, GitFailure>> details(
      std::string commit, std::string repository, concurrency::CancelToken token = {}) const;

  // The page's arguments once its revision is a commit id.
  static std::vector<std::string> pageArguments(const PageRequest& request);

  static std::vector<ParsedCommit> parseCommits(std::span<const std::uint8_t> output);
  static std::optional<ParsedCommit> parseCommit(std::string_view record);
  static std::vector<ParsedRef> parseRefs(std::string_view decoration);
  static std::vector<ParsedChange> parseChanges(const std::vector<std::string>& tokens) { return parseRawChanges(tokens); }
  static GitFailure exitFailure(std::int32_t exitCode, std::string_view standardError,
                                std::optional<std::string> revision);

 private:
  static concurrency::Async<std::expected<ParsedCommitPage, GitFailure>> paging(HistoryReader self, PageRequest request,
                                                                               std::string repository,
                                                                               concurrency::CancelToken token);
  static concurrency::Async<std::expected<std::pair<ParsedCommit, std::vector<ParsedChange>>, GitFailure>> detailing(
      HistoryReader self, std::string commit, std::string repository, concurrency::CancelToken token);

  std::shared_ptr<GitRunner> runner_;
};

}  // namespace qv::git
