// What an AI tool in a terminal shows about its work, as read off its screen.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qv::domain {

// Texts are kept exactly as read; an empty text is present, not absent.
struct ToolProgress {
  // The working indicator's phrase, up to and including its ellipsis.
  std::optional<std::string> status;
  // The parenthesised remark after the phrase, without the parentheses.
  std::optional<std::string> details;
  // The latest action line, without its bullet.
  std::optional<std::string> action;
  // The result line under that action, without its marker.
  std::optional<std::string> actionDetail;
  // The latest message, its lines joined with line feeds.
  std::optional<std::string> text;

  static const ToolProgress& empty();

  // Texts compare by canonical equivalence, without trimming or case folding.
  friend bool operator==(const ToolProgress& a, const ToolProgress& b);
};

}  // namespace qv::domain

template <>
struct std::hash<qv::domain::ToolProgress> {
  std::size_t operator()(const qv::domain::ToolProgress& progress) const noexcept;
};
