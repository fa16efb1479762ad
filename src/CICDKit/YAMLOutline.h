// A reader of the indentation-structured YAML subset of CI definition files: nested mappings whose leaves are
// texts or lists of texts. Not a YAML parser: block scalars, anchors, aliases, merge keys, flow mappings,
// nested sequences, tags and later documents are dropped or read as text. It never fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cicd {

struct YAMLPair;

struct YAMLNode {
  enum class Kind { scalar, mapping, sequence };

  Kind kind = Kind::scalar;
  // The scalar's text.
  std::string text;
  // The mapping's pairs in file order; a key may repeat (lookups take the first).
  std::vector<YAMLPair> pairs;
  // The sequence's items, texts only.
  std::vector<std::string> items;

  static YAMLNode scalar(std::string text);
  static YAMLNode mapping(std::vector<YAMLPair> pairs);
  static YAMLNode sequence(std::vector<std::string> items);

  // Follows keys from this node: the first pair of each key; none where a node is no mapping or lacks the
  // key.
  const YAMLNode* node(const std::vector<std::string_view>& path) const;

  friend bool operator==(const YAMLNode&, const YAMLNode&);
};

struct YAMLPair {
  std::string key;
  YAMLNode value;
  friend bool operator==(const YAMLPair&, const YAMLPair&) = default;
};

class YAMLOutline {
 public:
  // Nesting deeper than this reads as an empty text: a file from a repository cannot exhaust the stack.
  static constexpr std::size_t depthLimit = 64;

  explicit YAMLOutline(std::string_view text);

  // Always a mapping, possibly empty.
  const YAMLNode& root() const { return root_; }

  // The text of the first pair with this key when its value is a scalar.
  static std::optional<std::string> scalar(std::string_view key, const std::vector<YAMLPair>& pairs);

  // The outline as indented text, one node a line, for golden files and failure messages.
  static std::string describe(const YAMLNode& node);

 private:
  YAMLNode root_;
};

}  // namespace qv::cicd
