// A repository's large-file storage: the installed git-lfs version, the attribute patterns routed
// through it, the tracked files and their totals. Without git-lfs the answer is the empty state.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "git/GitRepository.h"

namespace qv::git {

struct ParsedLFSObject {
  std::string path;
  std::int64_t size = 0;
  // Empty when git-lfs gave none.
  std::string objectID;
  bool isDownloaded = false;
  friend bool operator==(const ParsedLFSObject&, const ParsedLFSObject&) = default;
};

struct ParsedLFSStorage {
  // None: git-lfs is not available.
  std::optional<std::string> version;
  std::vector<std::string> patterns;
  std::vector<ParsedLFSObject> objects;
  std::int64_t totalCount = 0;
  std::int64_t totalSize = 0;
  std::int64_t downloadedSize = 0;
  friend bool operator==(const ParsedLFSStorage&, const ParsedLFSStorage&) = default;
};

class LargeFileStorageReader {
 public:
  static constexpr std::size_t objectLimit = 500;
  static constexpr std::size_t attributesFileLimit = 20;

  // Reads an attributes file; none when it cannot be read.
  using Contents = std::function<std::optional<std::string>(const std::string& path)>;

  // The default reads the file as UTF-8 and gives none on any failure.
  explicit LargeFileStorageReader(std::shared_ptr<GitRunner> runner, Contents contents = {});

  concurrency::Async<std::expected<ParsedLFSStorage, GitFailure>> read(std::string repository,
                                                                       concurrency::CancelToken token = {}) const;

  // None when the listing does not decode.
  static std::optional<std::vector<ParsedLFSObject>> parseListing(std::string_view json);
  static std::vector<std::string> parsePatterns(std::string_view attributes);

 private:
  static concurrency::Async<std::expected<ParsedLFSStorage, GitFailure>> reading(LargeFileStorageReader self,
                                                                                 std::string repository,
                                                                                 concurrency::CancelToken token);

  std::shared_ptr<GitRunner> runner_;
  Contents contents_;
};

}  // namespace qv::git
