// One forward pass over the retained lines: mappings and sequences share one cursor that only moves forward.
// Every character the reader looks at (spaces, quotes, "#", ":", "-", brackets) is ASCII, so it walks bytes:
// a multi-byte character is never taken for one of them.
#include "CICDKit/YAMLOutline.h"

#include <algorithm>

#include "core/Text.h"

namespace qv::cicd {
namespace {

struct Line {
  std::size_t indent = 0;
  std::string text;
};

std::string trimmed(std::string_view text) {
  return qv::text::trimSpaces(text);
}

// Text before a "#" that starts the text or follows a space, outside quotes.
std::string stripComment(std::string_view text) {
  char quote = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' && (index == 0 || text[index - 1] == ' ')) {
      return trimmed(text.substr(0, index));
    }
  }
  return trimmed(text);
}

bool isBlockScalarHeader(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string rest = trimmed(text.substr(colon + 1));
  if (rest.empty() || (rest.front() != '|' && rest.front() != '>')) return false;
  return std::all_of(rest.begin() + 1, rest.end(),
                     [](char c) { return c == '+' || c == '-' || (c >= '0' && c <= '9'); });
}

std::optional<std::size_t> keySeparatorIndex(std::string_view text) {
  char quote = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ':' && (index + 1 == text.size() || text[index + 1] == ' ')) {
      return index;
    }
  }
  return std::nullopt;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t start = 0;;) {
    const auto at = text.find(from, start);
    out.append(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    out.append(to);
    start = at + from.size();
  }
}

std::string unquote(std::string_view raw) {
  std::string text = trimmed(raw);
  if (!text.empty() && (text.front() == '&' || text.front() == '*')) {
    const auto space = text.find(' ');
    text = space == std::string::npos ? std::string() : trimmed(std::string_view(text).substr(space + 1));
  }
  if (qv::text::graphemeCount(text) < 2) return text;
  const char first = text.front();
  if ((first != '"' && first != '\'') || text.back() != first) return text;
  text.pop_back();
  text.erase(0, 1);
  if (first == '\'') {
    text = replaceAll(text, "''", "'");
  } else {
    text = replaceAll(text, "\\\"", "\"");
    text = replaceAll(text, "\\n", "\n");
    text = replaceAll(text, "\\\\", "\\");
  }
  return text;
}

std::vector<std::string> flowItems(std::string_view text) {
  std::vector<std::string> items;
  std::string current;
  char quote = 0;
  for (const char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      items.push_back(trimmed(current));
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  if (auto last = trimmed(current); !last.empty()) items.push_back(std::move(last));
  return items;
}

YAMLNode inlineValue(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    const std::string inside = trimmed(text.substr(1, text.size() - 2));
    std::vector<std::string> items;
    if (!inside.empty())
      for (const auto& item : flowItems(inside)) items.push_back(unquote(item));
    return YAMLNode::sequence(std::move(items));
  }
  return YAMLNode::scalar(unquote(text));
}

bool isItem(std::string_view text) {
  return text == "-" || text.starts_with("- ");
}

// A line feed ends a line, and so does a carriage return before one.
std::vector<Line> lines(std::string_view text) {
  std::vector<Line> retained;
  bool inBlockScalar = false, started = false;
  std::size_t blockIndent = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    start = end + 1;
    std::size_t indent = 0;
    while (indent < piece.size() && piece[indent] == ' ') ++indent;
    std::string content = stripComment(trimmed(piece));
    if (inBlockScalar) {
      if (content.empty() || indent > blockIndent) continue;
      inBlockScalar = false;
      blockIndent = 0;
    }
    if (content.empty()) continue;
    if (content == "---") {
      if (started) break;
      started = true;
      continue;
    }
    if (content == "...") break;
    started = true;
    if (isBlockScalarHeader(content)) {
      content = content.substr(0, content.find(':')) + ":";
      inBlockScalar = true;
      blockIndent = indent;
    }
    retained.push_back(Line{indent, std::move(content)});
  }
  return retained;
}

class Parser {
 public:
  explicit Parser(std::vector<Line> lines) : lines_(std::move(lines)) {}

  YAMLNode root() { return parseMapping(lines_.empty() ? 0 : lines_.front().indent, 1); }

 private:
  YAMLNode parseSequence(std::size_t indent) {
    std::vector<std::string> items;
    for (; cursor_ < lines_.size(); ++cursor_) {
      const auto& line = lines_[cursor_];
      if (line.indent < indent) break;
      if (line.indent > indent || !isItem(line.text)) continue;
      if (auto item = trimmed(std::string_view(line.text).substr(1)); !item.empty())
        items.push_back(unquote(item));
    }
    return YAMLNode::sequence(std::move(items));
  }

  YAMLNode parseMapping(std::size_t indent, std::size_t depth) {
    std::vector<YAMLPair> pairs;
    while (cursor_ < lines_.size()) {
      const auto& line = lines_[cursor_];
      if (line.indent < indent || (line.indent == indent && isItem(line.text))) break;
      const auto separator = line.indent == indent ? keySeparatorIndex(line.text) : std::nullopt;
      if (!separator) {
        ++cursor_;
        continue;
      }
      std::string key = unquote(std::string_view(line.text).substr(0, *separator));
      const std::string rest = trimmed(std::string_view(line.text).substr(*separator + 1));
      ++cursor_;
      if (key == "<<") continue;
      YAMLNode value = YAMLNode::scalar("");
      if (!rest.empty()) {
        value = inlineValue(rest);
      } else if (cursor_ < lines_.size() && lines_[cursor_].indent > indent &&
                 depth < YAMLOutline::depthLimit) {
        const auto& next = lines_[cursor_];
        value = isItem(next.text) ? parseSequence(next.indent) : parseMapping(next.indent, depth + 1);
      }
      pairs.push_back(YAMLPair{std::move(key), std::move(value)});
    }
    return YAMLNode::mapping(std::move(pairs));
  }

  std::vector<Line> lines_;
  std::size_t cursor_ = 0;
};

void describeInto(const YAMLNode& node, std::size_t depth, std::string& out) {
  const std::string pad(depth * 2, ' ');
  switch (node.kind) {
    case YAMLNode::Kind::scalar:
      out += " = \"" + node.text + "\"\n";
      break;
    case YAMLNode::Kind::sequence:
      out += " = [\n";
      for (const auto& item : node.items) out += pad + "  \"" + item + "\"\n";
      out += pad + "]\n";
      break;
    case YAMLNode::Kind::mapping:
      out += " {\n";
      for (const auto& pair : node.pairs) {
        out += pad + "  " + pair.key;
        describeInto(pair.value, depth + 1, out);
      }
      out += pad + "}\n";
      break;
  }
}

}  // namespace

YAMLNode YAMLNode::scalar(std::string text) {
  return YAMLNode{Kind::scalar, std::move(text), {}, {}};
}
YAMLNode YAMLNode::mapping(std::vector<YAMLPair> pairs) {
  return YAMLNode{Kind::mapping, {}, std::move(pairs), {}};
}
YAMLNode YAMLNode::sequence(std::vector<std::string> items) {
  return YAMLNode{Kind::sequence, {}, {}, std::move(items)};
}

bool operator==(const YAMLNode& a, const YAMLNode& b) {
  return a.kind == b.kind && a.text == b.text && a.pairs == b.pairs && a.items == b.items;
}

const YAMLNode* YAMLNode::node(const std::vector<std::string_view>& path) const {
  const YAMLNode* current = this;
  for (const auto key : path) {
    if (current->kind != Kind::mapping) return nullptr;
    const auto found = std::ranges::find(current->pairs, key, &YAMLPair::key);
    if (found == current->pairs.end()) return nullptr;
    current = &found->value;
  }
  return current;
}

YAMLOutline::YAMLOutline(std::string_view text) : root_(Parser(lines(text)).root()) {}

std::optional<std::string> YAMLOutline::scalar(std::string_view key, const std::vector<YAMLPair>& pairs) {
  const auto found = std::ranges::find(pairs, key, &YAMLPair::key);
  if (found == pairs.end() || found->value.kind != YAMLNode::Kind::scalar) return std::nullopt;
  return found->value.text;
}

std::string YAMLOutline::describe(const YAMLNode& node) {
  std::string out = "root";
  describeInto(node, 0, out);
  return out;
}

}  // namespace qv::cicd
