// The words shown for a session: the tool's own, or a notice the agent phrases about the session.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/Variant.h"

namespace qv::domain {

namespace ProductNoticeCase {
// An earlier conversation of the tool is continued.
struct resumedSession {
  std::string title;
  friend bool operator==(const resumedSession&, const resumedSession&) = default;
};
QV_UNIT_CASE(nothingToResume)
QV_UNIT_CASE(previousThreadLost)
QV_UNIT_CASE(toolIsIdle)
QV_UNIT_CASE(toolAwaitsAnswer)
QV_UNIT_CASE(stoppedByUser)
QV_UNIT_CASE(questionCancelled)
struct exitCode {
  std::int64_t status = 0;
  friend bool operator==(const exitCode&, const exitCode&) = default;
};
// The conversation was taken over from a terminal on this computer.
struct continuedFromTerminal {
  std::string title;
  friend bool operator==(const continuedFromTerminal&, const continuedFromTerminal&) = default;
};
QV_UNIT_CASE(newConversation)
}  // namespace ProductNoticeCase

using ProductNotice =
    std::variant<ProductNoticeCase::resumedSession, ProductNoticeCase::nothingToResume,
                 ProductNoticeCase::previousThreadLost, ProductNoticeCase::toolIsIdle,
                 ProductNoticeCase::toolAwaitsAnswer, ProductNoticeCase::stoppedByUser,
                 ProductNoticeCase::questionCancelled, ProductNoticeCase::exitCode,
                 ProductNoticeCase::continuedFromTerminal, ProductNoticeCase::newConversation>;

namespace SessionWordingCase {
// Words taken from the tool itself: its screen or its records.
struct tool {
  std::string text;
  friend bool operator==(const tool&, const tool&) = default;
};
// Words the agent supplies.
struct product {
  ProductNotice notice;
  friend bool operator==(const product&, const product&) = default;
};
}  // namespace SessionWordingCase

using SessionWording = std::variant<SessionWordingCase::tool, SessionWordingCase::product>;

}  // namespace qv::domain
