// The generic screen readers: cleanup, frame trimming, option and button lines, and the bottom-of-screen
// detection of menus, yes/no questions and input prompts.
#include "domain/ScreenRequest.h"

#include <algorithm>
#include <array>

#include "core/Text.h"
#include "domain/detail/TextScan.h"

namespace qv::domain {

std::optional<DetectedOption> readNumberedOption(std::string_view line) {
  const std::string trimmed(PlainText::trimFrame(line));
  std::string_view rest = trimmed;
  constexpr std::array<std::string_view, 6> cursors = {"\u276F", "\u203A", ">", "\u2192", "\u25B8", "\u25B6"};
  for (auto cursor : cursors)
    if (rest.starts_with(cursor)) {
      rest.remove_prefix(cursor.size());
      break;
    }
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 4 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits == 4 || digits + 1 >= rest.size()) return std::nullopt;
  if (rest[digits] != '.' && rest[digits] != ')') return std::nullopt;
  if (rest[digits + 1] != ' ') return std::nullopt;
  const auto text = qv::text::trimSpaces(rest.substr(digits + 2));
  if (text.empty()) return std::nullopt;
  std::int64_t number = 0;
  for (std::size_t index = 0; index < digits; ++index) number = number * 10 + (rest[index] - '0');
  return DetectedOption{number, text, std::nullopt, std::nullopt, std::nullopt};
}

std::optional<std::vector<std::string>> readButtonRow(std::string_view line) {
  std::vector<std::string> cells;
  for (auto piece : detail::splitKeepingEmpty(line, "  ")) {
    auto cell = qv::text::trimSpaces(piece);
    if (cell.empty()) continue;
    if (cell.find_first_of(".,:;?!$#/") != std::string::npos) return std::nullopt;
    std::size_t words = 0;
    for (auto word : detail::splitKeepingEmpty(cell, " "))
      if (!word.empty()) ++words;
    if (words > 3) return std::nullopt;
    cells.push_back(std::move(cell));
  }
  if (cells.size() < 2) return std::nullopt;
  return cells;
}

const ApprovalReplies& ApprovalReplies::yesNo() {
  static const ApprovalReplies shared{"y", "n"};
  return shared;
}

const std::string& ApprovalReplies::reply(ApprovalDecision decision) const {
  return decision == ApprovalDecision::approve ? approve : reject;
}

bool ApprovalReplies::hasSteps(std::string_view reply) {
  return reply.find(stepSeparator) != std::string_view::npos;
}

std::vector<std::string> ApprovalReplies::steps(std::string_view reply) {
  std::vector<std::string> pieces;
  for (auto piece : detail::splitKeepingEmpty(reply, stepSeparator))
    if (!piece.empty()) pieces.emplace_back(piece);
  return pieces;
}

ApprovalRequest DetectedApproval::request(ApprovalID id) const {
  return ApprovalRequest{std::move(id), action, description, risk, confidence, origin};
}

DetectedApproval DetectedApproval::withOrigin(std::optional<std::string> replaced) const {
  auto copy = *this;
  copy.origin = std::move(replaced);
  return copy;
}

DetectedApproval DetectedApproval::withAction(ProposedAction replaced) const {
  auto copy = *this;
  copy.action = std::move(replaced);
  return copy;
}

}  // namespace qv::domain
