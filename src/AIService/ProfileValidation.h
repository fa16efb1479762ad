// The checks a decoded tool profile must pass before it is used: its version, its names, and approval
// rules and expressions that can work and stay cheap on every chunk of output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "AIService/ToolProfile.h"

namespace qv::ai {

struct ProfileIssue {
  // Keys joined by ".", array positions as "[n]"; empty for the file as a whole.
  std::string path;
  std::string message;

  // The path, ": " and the message.
  std::string text() const;

  friend bool operator==(const ProfileIssue&, const ProfileIssue&) = default;
};

namespace ProfileValidation {
inline constexpr std::int64_t maximumExpressionLength = 512;
inline constexpr std::int64_t maximumApprovalPatterns = 32;

// Every issue, in the order of the checks; empty when the profile is accepted.
std::vector<ProfileIssue> issues(const ToolProfile& profile);
// Whether a group holding an unbounded repeat is itself repeated without bound, as in (a+)+.
bool hasNestedRepeat(std::string_view expression);
}  // namespace ProfileValidation

}  // namespace qv::ai
