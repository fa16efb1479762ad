// Approvals, notices, session states and sessions on the wire.
#include "contracts/AISessionContracts.h"

#include <algorithm>
#include <charconv>

#include "core/Coder.h"
#include "core/Variant.h"

namespace qv::contracts {

ApprovalRequestDTO toDTO(const domain::ApprovalRequest& request) {
  // The risks and confidences list their cases in the same order on both sides.
  return {request.id.rawValue,
          toDTO(request.action),
          request.description,
          static_cast<ApprovalRiskDTO>(request.risk),
          static_cast<DetectionConfidenceDTO>(request.confidence),
          request.origin};
}

domain::DeviceClasses ApprovalRequestDTO::permittedDeviceClasses() const {
  return domain::ApprovalPolicy::permittedDevices(static_cast<domain::ApprovalRisk>(risk),
                                                  static_cast<domain::DetectionConfidence>(confidence));
}

ProductNoticeDTO toDTO(const domain::ProductNotice& notice) {
  using namespace domain::ProductNoticeCase;
  const auto kind = std::string(qv::rawValue(static_cast<ProductNoticeDTO::Kind>(notice.index())));
  return std::visit(qv::overloaded{
                        [&](const resumedSession& value) {
                          return ProductNoticeDTO{kind, value.title};
                        },
                        [&](const continuedFromTerminal& value) {
                          return ProductNoticeDTO{kind, value.title};
                        },
                        [&](const exitCode& value) {
                          return ProductNoticeDTO{kind, std::to_string(value.status)};
                        },
                        [&](const auto&) {
                          return ProductNoticeDTO{kind, std::nullopt};
                        },
                    },
                    notice);
}

std::string ProductNoticeDTO::text() const {
  const auto known = qv::fromRaw<Kind>(kind);
  if (!known) return {};
  const auto shown = value.value_or("");
  switch (*known) {
    case Kind::resumedSession:
      return "Continuing the session \u201C" + shown + "\u201D";
    case Kind::nothingToResume:
      return "There is nothing to continue: the tool did not keep the conversation. Started anew";
    case Kind::previousThreadLost:
      return "The tool did not find the previous conversation \u2014 it starts anew, without the earlier "
             "context";
    case Kind::toolIsIdle:
      return "The tool has finished and is waiting for the next task";
    case Kind::toolAwaitsAnswer:
      return "The tool is waiting for an answer";
    case Kind::stoppedByUser:
      return "stopped by the user";
    case Kind::questionCancelled:
      return "The question was cancelled \u2014 the tool got no answer";
    case Kind::exitCode:
      return "exit code " + shown;
    case Kind::continuedFromTerminal:
      return "Continued from a terminal on this computer \u2014 \u201C" + shown + "\u201D";
    case Kind::newConversation:
      return "The tool started a new conversation";
  }
  return {};
}

namespace {
// An optional sign and ASCII digits, nothing else, within 64 bits.
std::optional<std::int64_t> signedWholeNumber(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto digits = (negative ? std::string("-") : std::string()) + std::string(text);
  std::int64_t value = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}
}  // namespace

std::optional<domain::ProductNotice> ProductNoticeDTO::notice() const {
  using namespace domain::ProductNoticeCase;
  const auto known = qv::fromRaw<Kind>(kind);
  if (!known) return std::nullopt;
  switch (*known) {
    case Kind::resumedSession:
      return resumedSession{value.value_or("")};
    case Kind::nothingToResume:
      return nothingToResume{};
    case Kind::previousThreadLost:
      return previousThreadLost{};
    case Kind::toolIsIdle:
      return toolIsIdle{};
    case Kind::toolAwaitsAnswer:
      return toolAwaitsAnswer{};
    case Kind::stoppedByUser:
      return stoppedByUser{};
    case Kind::questionCancelled:
      return questionCancelled{};
    case Kind::exitCode: {
      const auto status = value ? signedWholeNumber(*value) : std::nullopt;
      if (!status) return std::nullopt;
      return exitCode{*status};
    }
    case Kind::continuedFromTerminal:
      return continuedFromTerminal{value.value_or("")};
    case Kind::newConversation:
      return newConversation{};
  }
  return std::nullopt;
}

std::pair<std::string, std::optional<ProductNoticeDTO>> textAndNotice(const domain::SessionWording& wording) {
  if (const auto* tool = std::get_if<domain::SessionWordingCase::tool>(&wording))
    return {tool->text, std::nullopt};
  auto notice = toDTO(std::get<domain::SessionWordingCase::product>(wording).notice);
  auto text = notice.text();
  return {std::move(text), std::move(notice)};
}

AISessionStateDTO AISessionStateDTO::make(Kind kind, std::optional<std::string> prompt,
                                          std::optional<ApprovalRequestDTO> approval,
                                          std::optional<std::string> summary,
                                          std::optional<ProductNoticeDTO> notice,
                                          std::optional<Pause> pause) {
  if (kind != Kind::awaitingInput) pause.reset();
  return {kind, std::move(prompt), std::move(approval), std::move(summary), std::move(notice), pause};
}

bool AISessionStateDTO::awaitsNextTask() const {
  return kind == Kind::awaitingInput &&
         (pause == Pause::turnEnded || pause == Pause::resumed || pause == Pause::ready);
}

bool AISessionStateDTO::isReady() const {
  return kind == Kind::awaitingInput && pause == Pause::ready;
}

bool AISessionStateDTO::awaitsAnswer() const {
  if (kind == Kind::awaitingInput) return !pause || *pause == Pause::question || *pause == Pause::unknown;
  return kind == Kind::awaitingApproval && approval.has_value();
}

bool AISessionStateDTO::awaitsUser() const {
  return kind == Kind::awaitingInput || (kind == Kind::awaitingApproval && approval.has_value());
}

bool AISessionStateDTO::isActive() const {
  return kind == Kind::starting || kind == Kind::working || kind == Kind::awaitingInput ||
         kind == Kind::awaitingApproval;
}

std::optional<domain::SessionWording> AISessionStateDTO::wording() const {
  const auto& text = prompt ? prompt : summary;
  if (!text) return std::nullopt;
  if (notice)
    if (auto read = notice->notice()) return domain::SessionWordingCase::product{std::move(*read)};
  return domain::SessionWordingCase::tool{*text};
}

AISessionStateDTO toDTO(const domain::AISessionState& state, std::optional<domain::AISessionPause> pause) {
  using namespace domain::AISessionStateCase;
  using Kind = AISessionStateDTO::Kind;
  auto dto = std::visit(
      qv::overloaded{
          [](const starting&) { return AISessionStateDTO{Kind::starting, {}, {}, {}, {}, {}}; },
          [](const working&) { return AISessionStateDTO{Kind::working, {}, {}, {}, {}, {}}; },
          [](const awaitingInput& value) {
            auto [text, notice] = textAndNotice(value.prompt);
            return AISessionStateDTO{Kind::awaitingInput, std::move(text), {}, {}, std::move(notice), {}};
          },
          [](const awaitingApproval& value) {
            return AISessionStateDTO{Kind::awaitingApproval, {}, toDTO(value.request), {}, {}, {}};
          },
          [](const finished& value) {
            if (!value.summary) return AISessionStateDTO{Kind::finished, {}, {}, {}, {}, {}};
            auto [text, notice] = textAndNotice(*value.summary);
            return AISessionStateDTO{Kind::finished, {}, {}, std::move(text), std::move(notice), {}};
          },
          [](const failed& value) {
            auto [text, notice] = textAndNotice(value.reason);
            return AISessionStateDTO{Kind::failed, {}, {}, std::move(text), std::move(notice), {}};
          },
          [](const stopped&) { return AISessionStateDTO{Kind::stopped, {}, {}, {}, {}, {}}; },
      },
      state);
  // The domain's pauses list their cases in the payload's order.
  if (dto.kind == Kind::awaitingInput && pause) dto.pause = static_cast<AISessionStateDTO::Pause>(*pause);
  return dto;
}

AISessionDTO toDTO(const domain::AISession& session) {
  AISessionDTO dto{session.id().rawValue,
                   toDTO(session.tool()),
                   session.workspace().rawValue,
                   session.title(),
                   toDTO(session.state(), session.pause()),
                   session.startedAt(),
                   session.lastEventAt(),
                   std::nullopt,
                   std::nullopt,
                   session.folder()};
  if (const auto* terminal = std::get_if<domain::AISessionOriginCase::terminal>(&session.origin()))
    dto.terminal = terminal->session.rawValue;
  if (session.isResumable()) dto.resumable = true;
  return dto;
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, ApprovalRequestDTO, ProductNoticeDTO, AISessionStateDTO, AISessionDTO)
