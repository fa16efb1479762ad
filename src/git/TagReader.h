// A repository's tags page by page, newest first, with their details, and how its tags compare with
// a remote's.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Time.h"
#include "git/GitRepository.h"

namespace qv::git {

struct ParsedTagCommit {
  std::string id;
  std::string summary;
  std::string authorName;
  std::string authorEmail;
  Timestamp authorDate;
  Timestamp committerDate;
  friend bool operator==(const ParsedTagCommit&, const ParsedTagCommit&) = default;
};

struct ParsedTag {
  std::string name;
  bool isAnnotated = false;
  std::string target;
  std::string targetType;
  std::optional<std::string> taggerName;
  std::optional<std::string> taggerEmail;
  std::optional<Timestamp> taggerDate;
  std::optional<std::string> message;
  bool isMessageTruncated = false;
  bool isSigned = false;
  std::optional<ParsedTagCommit> commit;
  friend bool operator==(const ParsedTag&, const ParsedTag&) = default;
};

struct ParsedTagPage {
  std::vector<ParsedTag> tags;
  std::optional<std::int64_t> nextOffset;
  std::int64_t totalCount = 0;
  friend bool operator==(const ParsedTagPage&, const ParsedTagPage&) = default;
};

struct ParsedRemoteTag {
  std::string name;
  std::string objectID;
  friend bool operator==(const ParsedRemoteTag&, const ParsedRemoteTag&) = default;
};

struct ParsedRemoteTags {
  std::optional<std::string> remote;
  std::vector<ParsedRemoteTag> remoteOnly;
  std::vector<std::string> localOnly;
  std::int64_t remoteCount = 0;
  friend bool operator==(const ParsedRemoteTags&, const ParsedRemoteTags&) = default;
};

class TagReader {
 public:
  static constexpr std::size_t messageLimit = 16'384;

  explicit TagReader(std::shared_ptr<GitRunner> runner);

  concurrency::Async<std::expected<ParsedTagPage, GitFailure>> tags(std::optional<std::string> query,
                                                                    std::int64_t limit, std::int64_t offset,
                                                                    GitRepository repository,
                                                                    concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<ParsedRemoteTags, GitFailure>> remoteTags(std::optional<std::string> remote,
                                                                             GitRepository repository,
                                                                             concurrency::CancelToken token = {}) const;
  concurrency::Async<std::expected<std::vector<std::string>, GitFailure>> names(
      GitRepository repository, concurrency::CancelToken token = {}) const;

  static std::vector<std::string> parseTagNames(std::string_view output);
  static std::vector<std::string> detailArguments(const std::vector<std::string>& names);
  static std::vector<ParsedTag> parseTags(std::span<const std::uint8_t> output);
  static std::optional<ParsedTag> parseTagRecord(std::string_view record);
  static std::optional<std::string> cleanedEmail(std::string_view text);
  // Whole characters from the start while their UTF-8 bytes fit; true when something was cut.
  static std::pair<std::string, bool> truncated(const std::string& text, std::size_t bytes);
  static std::vector<ParsedRemoteTag> parseRemoteTags(std::string_view output);
  static ParsedRemoteTags compare(std::string remote, std::vector<ParsedRemoteTag> remoteTags,
                                  const std::vector<std::string>& localNames);

 private:
  std::shared_ptr<GitRunner> runner_;
};

}  // namespace qv::git
