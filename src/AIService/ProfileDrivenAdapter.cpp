// Profile-driven launch plans and approval patterns on top of the screen adapter.
#include "AIService/ProfileDrivenAdapter.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/Text.h"
#include "domain/PlainText.h"

namespace qv::ai {

namespace {

// Bounds the work of one search: a pattern that backtracks without end gives up instead.
constexpr std::int32_t matchTimeLimit = 200;

std::string lastLines(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  std::size_t seen = 0;
  while (start > 0) {
    const auto lineFeed = text.rfind('\n', start - 1);
    if (lineFeed == std::string::npos) return text;
    if (++seen == count) return text.substr(lineFeed + 1);
    start = lineFeed;
  }
  return text;
}

domain::ApprovalRisk riskOf(ApprovalPattern::RiskLevel level) {
  switch (level) {
    case ApprovalPattern::RiskLevel::low:
      return domain::ApprovalRisk::low;
    case ApprovalPattern::RiskLevel::medium:
      return domain::ApprovalRisk::medium;
    case ApprovalPattern::RiskLevel::high:
      break;
  }
  return domain::ApprovalRisk::high;
}

}  // namespace

struct ProfileDrivenAdapter::Compiled {
  ApprovalPattern pattern;
  std::unique_ptr<icu::RegexPattern> expression;
};

namespace {

std::shared_ptr<const ConversationStore> storeOf(
    const std::string& tool, const std::vector<std::shared_ptr<const ConversationStore>>& stores) {
  for (const auto& store : stores)
    if (store->tool() == tool) return store;
  return nullptr;
}

GenericPTYAdapter::Settings screenSettings(const ToolProfile& profile, const ToolLocator& locator,
                                           std::shared_ptr<const ConversationStore> store) {
  GenericPTYAdapter::Settings settings;
  settings.id = profile.tool;
  settings.displayName = profile.displayName.value_or(profile.tool);
  settings.executable = profile.detect.command;
  settings.locator = locator;
  settings.blockLimit = 4096;
  settings.detector = domain::RequestDetector{};
  settings.tailLimit = 8192;
  settings.taskArguments = [profile](const std::string& task) { return profile.arguments(task); };
  if (store) settings.resumeArguments = [store](const std::string& key) { return store->continuation(key); };
  return settings;
}

}  // namespace

ProfileDrivenAdapter::ProfileDrivenAdapter(
    ToolProfile profile, ToolLocator locator, domain::RiskAssessor assessor,
    const std::vector<std::shared_ptr<const ConversationStore>>& stores)
    : profile_(std::move(profile)),
      generic_(screenSettings(profile_, locator, storeOf(profile_.tool, stores))),
      locator_(std::move(locator)),
      assessor_(std::move(assessor)) {
  for (const auto& pattern : profile_.patterns.approval) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> expression(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern.match), 0, where, status));
    if (U_FAILURE(status) || !expression) continue;
    compiled_.push_back(std::make_shared<const Compiled>(Compiled{pattern, std::move(expression)}));
  }
  auto capabilities = generic_.capabilities();
  if (!compiled_.empty()) capabilities.tier = domain::SupportTier::profile;
  capabilities.structuredTranscript = profile_.patterns.assistantMessage.has_value();
  tool_ = domain::AITool{generic_.tool().id, generic_.tool().displayName, std::nullopt, capabilities};
}

ProfileDrivenAdapter::~ProfileDrivenAdapter() = default;

std::optional<ToolDetection> ProfileDrivenAdapter::detect() const {
  auto path = locator_.locate(profile_.detect.command);
  if (!path) return std::nullopt;
  ToolDetection detection{*path, std::nullopt};
  if (profile_.detect.versionArgs && !profile_.detect.versionArgs->empty()) {
    if (auto version = ToolLocator::version(*path, *profile_.detect.versionArgs))
      detection.version = domain::AIToolVersion{std::move(*version)};
  }
  return detection;
}

ProcessLaunchPlan ProfileDrivenAdapter::launchPlan(const domain::WorkspacePath& workspace,
                                                   const std::string& task,
                                                   const std::optional<PermissionEndpoint>& permissions,
                                                   const std::optional<std::string>& resuming) const {
  auto plan = generic_.launchPlan(workspace, task, permissions, resuming);
  if (profile_.launch)
    for (const auto& [name, value] : profile_.launch->env) plan.environment[name] = value;
  return plan;
}

std::optional<domain::DetectedApproval> ProfileDrivenAdapter::approvalOn(std::string_view screen) const {
  const auto window =
      icu::UnicodeString::fromUTF8(lastLines(domain::PlainText::clean(screen), patternWindowLines));
  for (const auto& compiled : compiled_) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->expression->matcher(window, status));
    if (U_FAILURE(status) || !matcher) continue;
    matcher->setTimeLimit(matchTimeLimit, status);
    if (!matcher->find(0, status) || U_FAILURE(status)) continue;

    const auto groupText = [&](std::int64_t number) -> std::optional<std::string> {
      if (number < 0 || number > matcher->groupCount()) return std::nullopt;
      UErrorCode groupStatus = U_ZERO_ERROR;
      const auto start = matcher->start(static_cast<std::int32_t>(number), groupStatus);
      if (U_FAILURE(groupStatus) || start < 0) return std::nullopt;
      std::string text;
      matcher->group(static_cast<std::int32_t>(number), groupStatus).toUTF8String(text);
      if (U_FAILURE(groupStatus)) return std::nullopt;
      return text::trimSpacesAndNewlines(text);
    };
    const auto& pattern = compiled->pattern;
    std::optional<std::string> command;
    std::optional<std::string> description;
    if (pattern.captures) {
      if (pattern.captures->command) command = groupText(*pattern.captures->command);
      if (pattern.captures->description) description = groupText(*pattern.captures->description);
    }
    if (!description) description = groupText(0);

    domain::DetectedApproval approval;
    approval.description = description.value_or("");
    if (command && !command->empty())
      approval.action = domain::ProposedActionCase::runCommand{*command};
    else
      approval.action = domain::ProposedActionCase::other{approval.description};
    approval.risk = pattern.risk ? riskOf(*pattern.risk) : assessor_.assess(approval.action);
    approval.confidence = domain::DetectionConfidence::exact;
    approval.replies = pattern.replies
                           ? domain::ApprovalReplies{pattern.replies->approve, pattern.replies->reject}
                           : domain::ApprovalReplies::yesNo();
    return approval;
  }
  return std::nullopt;
}

// The patterns' approval comes before what the detector reads; a screen like the last one is not read again.
ParsedOutput ProfileDrivenAdapter::parse(const OutputFragment& fragment, std::string_view screen,
                                         ParserState& state) const {
  return generic_.parse(fragment, screen, state, [this](std::string_view shown) -> std::optional<domain::DetectedRequest> {
    if (auto approval = approvalOn(shown)) return domain::DetectedRequestCase::approval{std::move(*approval)};
    return generic_.detector().detect(shown);
  });
}

SessionInput ProfileDrivenAdapter::encodeResponse(const std::string& message, ParserState& state) const {
  return generic_.encodeResponse(message, state);
}

SessionInput ProfileDrivenAdapter::encodeDecision(domain::ApprovalDecision decision,
                                                  const PendingApproval& pending, ParserState& state) const {
  return generic_.encodeDecision(decision, pending, state);
}

}  // namespace qv::ai
