// Searching one folder tree of a workspace by names and contents, reporting each match the moment it
// is found, with progress counts, a match limit, ignore files, skipped tool folders and cancellation.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "FileService/RootFolder.h"
#include "domain/ResourceSearch.h"
#include "domain/SearchError.h"
#include "domain/WorkspacePath.h"

namespace qv::files {

struct SearchEngine {
  using MakePath = std::function<domain::WorkspacePath(const std::vector<std::string>& components)>;
  using IsCancelled = std::function<bool()>;
  using OnProgress = std::function<void(const domain::SearchProgress& progress)>;

  // Left out, as folders and as files, when ignore files are respected.
  static constexpr std::array<std::string_view, 22> skippedNames = {
      ".git",  ".hg",   ".svn",         "node_modules", ".build", "build",  "DerivedData", ".swiftpm",
      "Pods",  "Carthage", "vendor",    "__pycache__",  ".venv",  "venv",   ".tox",        "target",
      "dist",  ".next", ".nuxt",        ".gradle",      ".idea",  ".DS_Store"};
  static constexpr std::int64_t contentByteLimit = 4'194'304;
  // What a content match carries of a long line: the match (its first bytes when longer) and this much
  // on each side; context lines are cut to their first bytes. Texts are cut on character boundaries, so
  // a cut text may be a few bytes shorter, and the match's columns count within the cut text.
  static constexpr std::size_t matchTextLimit = 1024;
  static constexpr std::size_t textAroundMatch = 256;
  static constexpr std::size_t contextLineLimit = 512;
  static constexpr std::int64_t progressEvery = 500;
  // A regular expression may spend about this many of ICU's match steps (roughly milliseconds) on one
  // line; a line that takes longer ends the search of its file.
  static constexpr std::int32_t regularExpressionTimeLimit = 1000;
  // At most this many threads list folders and read files for one search.
  static constexpr std::size_t threadLimit = 12;

  // The threads of one search: 0 for one per core, up to `threadLimit`. The reports are the same for
  // any number.
  std::size_t threads = 0;

  // Walks `start` (the root when absent), depth first with each folder before its contents, links never
  // followed as folders; reports come on the caller's thread in walk order, whatever order the threads
  // finish their work in. `root` is a workspace root (no components) and `start` a location below it;
  // paths in matches and ignore files are relative to `root`. Fails only with invalidPattern, before
  // anything is reported.
  std::expected<void, domain::SearchError> search(const domain::SearchQuery& query, const FileLocation& root,
                                                  const std::optional<FileLocation>& start, const MakePath& makePath,
                                                  const IsCancelled& isCancelled, const OnProgress& onProgress) const;
};

}  // namespace qv::files
