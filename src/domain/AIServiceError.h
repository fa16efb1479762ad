// Failures of AI sessions, as far as the umbrella failure needs them; the AI model completes the cases.
#pragma once

#include <cstdint>
#include <variant>

#include "core/Variant.h"
#include "domain/Identifiers.h"

namespace qv::domain {

namespace AIServiceErrorCase {
struct toolNotAvailable {
  AIToolID tool;
  friend bool operator==(const toolNotAvailable&, const toolNotAvailable&) = default;
};
struct sessionNotFound {
  AISessionID session;
  friend bool operator==(const sessionNotFound&, const sessionNotFound&) = default;
};
struct tooManySessions {
  std::int64_t limit = 0;
  friend bool operator==(const tooManySessions&, const tooManySessions&) = default;
};
QV_UNIT_CASE(conversationGone)
QV_UNIT_CASE(toolDidNotStop)
}  // namespace AIServiceErrorCase

using AIServiceError =
    std::variant<AIServiceErrorCase::toolNotAvailable, AIServiceErrorCase::sessionNotFound,
                 AIServiceErrorCase::tooManySessions, AIServiceErrorCase::conversationGone,
                 AIServiceErrorCase::toolDidNotStop>;

}  // namespace qv::domain
