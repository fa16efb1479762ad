// What an AI tool in a terminal shows about its work, as read off its screen.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/Variant.h"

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

namespace ToolProgressReadingCase {
struct busy {
  ToolProgress progress;
  friend bool operator==(const busy&, const busy&) = default;
};
QV_UNIT_CASE(idle)
QV_UNIT_CASE(unrecognized)
}  // namespace ToolProgressReadingCase

using ToolProgressReading = std::variant<ToolProgressReadingCase::busy, ToolProgressReadingCase::idle,
                                         ToolProgressReadingCase::unrecognized>;

// The progress of a reading: a busy screen's, none for an idle one, and for an unrecognised screen the
// empty progress when it counts as busy.
std::optional<ToolProgress> progress(const ToolProgressReading& reading, bool unrecognizedAsBusy);

// Whether a tool's screen shows it busy (and with what), idle, or neither.
namespace ToolProgressReader {
ToolProgressReading read(std::string_view screen);
// An "interrupt", "queue" or "steer" hint near the bottom.
bool showsInterruptHint(std::string_view screen);
// The message the tool wrote just above a question form.
std::optional<std::string> messageBeforeQuestion(std::string_view screen);
// The hint a tool shows while typed messages wait in its queue.
bool isQueuedMessageHint(std::string_view line);
}  // namespace ToolProgressReader

}  // namespace qv::domain

template <>
struct std::hash<qv::domain::ToolProgress> {
  std::size_t operator()(const qv::domain::ToolProgress& progress) const noexcept;
};
