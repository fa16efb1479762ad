// The ".gitignore" files of a searched tree: each file's rules, and the combined verdict for one entry
// from the root's file down to the entry's own folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileService/RootFolder.h"

namespace qv::files {

class IgnoreRules {
 public:
  enum class Verdict { ignored, included };

  // Lines that are not rules (blank, comments, nothing left after trimming) are dropped.
  explicit IgnoreRules(std::string_view text);
  static const IgnoreRules& empty();

  // The last matching rule decides, for a path relative to this file's folder; none when no rule speaks.
  std::optional<Verdict> verdict(const std::vector<std::string>& components, bool isDirectory) const;

  // Whether pattern segments ("**" for any depth) match a whole path, segment by segment with fnmatch.
  static bool matches(const std::vector<std::string>& segments, const std::vector<std::string>& components);

  struct Rule {
    bool isNegated = false;
    bool isDirectoryOnly = false;
    std::vector<std::string> segments;
    friend bool operator==(const Rule&, const Rule&) = default;
  };
  static std::optional<Rule> rule(std::string_view line);
  const std::vector<Rule>& rules() const { return rules_; }

 private:
  IgnoreRules() = default;
  std::vector<Rule> rules_;
};

// The ignore files below one search root, each read at most once.
class IgnoreFiles {
 public:
  // An ignore file larger than this is passed over (no rules from it).
  static constexpr std::int64_t fileSizeLimit = 1'048'576;

  explicit IgnoreFiles(FileLocation root) : root_(std::move(root)) {}

  const IgnoreRules& rules(const std::vector<std::string>& folder);
  // The rules of every ignore file from the root down to `folder`, one per level; they live as long as
  // this object.
  std::vector<const IgnoreRules*> chain(const std::vector<std::string>& folder);
  // Deeper files override shallower ones; `components` has at least one element.
  bool isIgnored(const std::vector<std::string>& components, bool isDirectory);
  // The same against a chain read before, down to the folder of `components` or deeper.
  static bool isIgnored(const std::vector<const IgnoreRules*>& chain, const std::vector<std::string>& components,
                        bool isDirectory);

 private:
  FileLocation root_;
  std::map<std::vector<std::string>, IgnoreRules> cache_;
};

}  // namespace qv::files
