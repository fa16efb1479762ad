// The defaults of the adapter interface and the shared operations on its values.
#include "AIService/AIToolAdapter.h"

#include "AIService/detail/CharacterCount.h"
#include "core/Text.h"

namespace qv::ai {

SessionInput SessionInput::line(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) {
    SessionInput input{Bytes::fromText(text), {}};
    input.bytes.data.push_back('\n');
    return input;
  }
  SessionInput input;
  bool first = true;
  for (const auto& step : domain::ApprovalReplies::steps(text)) {
    if (first) {
      input.bytes = Bytes::fromText(step);
      first = false;
    } else {
      input.then.push_back(Bytes::fromText(step));
    }
  }
  return input;
}

std::string OutputFragment::text() const {
  return text::sanitizeUtf8(bytes.asText());
}

void ParserState::appendTail(std::string_view text, std::int64_t limit) {
  tail.append(text);
  const auto bytes = static_cast<std::int64_t>(tail.size());
  if (bytes <= 2 * limit) return;
  const auto characters = static_cast<std::int64_t>(detail::characterCount(tail));
  if (characters <= limit) return;
  tail.erase(0, detail::characterPrefixBytes(tail, static_cast<std::size_t>(characters - limit)));
}

AIToolAdapter::~AIToolAdapter() = default;

ApprovalTransport AIToolAdapter::approvals() const {
  return ApprovalTransport::inOutput;
}

SessionStartup AIToolAdapter::startup(const domain::WorkspacePath&, const std::string&,
                                      const std::optional<std::string>&) const {
  return SessionStartup::none();
}

std::optional<std::string> AIToolAdapter::resumeKey(const ParserState&) const {
  return std::nullopt;
}

std::vector<SessionInput> AIToolAdapter::shutdown(ParserState&) const {
  return {};
}

std::optional<domain::DetectedApproval> AIToolAdapter::decodeBridgedApproval(const Bytes&) const {
  return std::nullopt;
}

Bytes AIToolAdapter::encodeBridgedDecision(domain::ApprovalDecision, const std::optional<std::string>&,
                                           const Bytes&) const {
  return {};
}

}  // namespace qv::ai
