// Stream-JSON lines: the command line, user lines, the conversation read from output lines, and
// the bridged approvals with their answers.
#include "AIService/StreamJSONAdapter.h"

#include "AIService/GenericPTYAdapter.h"
#include "AIService/ToolJSON.h"
#include "AIService/detail/JSONMembers.h"
#include "AIService/detail/ToolLines.h"
#include "core/Text.h"

namespace qv::ai {

using detail::member;
using detail::objectMember;
using detail::stringMember;
using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;

namespace {

constexpr std::size_t summaryLimit = 200;

// The content blocks of a message line; empty unless they are a list of objects.
std::vector<json> contentBlocks(const json& line) {
  const auto* message = member(line, "message");
  if (message == nullptr || !message->is_object()) return {};
  const auto* content = member(*message, "content");
  if (content == nullptr || !content->is_array()) return {};
  for (const auto& block : *content)
    if (!block.is_object()) return {};
  return content->get<std::vector<json>>();
}

std::string summaryOf(const std::string& name, const json& input) {
  if (name == "Bash") {
    auto command = stringMember(input, "command");
    return command && !command->empty() ? *command : name;
  }
  if (name == "Write" || name == "Edit" || name == "MultiEdit" || name == "NotebookEdit" || name == "Read") {
    auto path = stringMember(input, "file_path");
    return path && !path->empty() ? name + ": " + *path : name;
  }
  if (!input.is_object() || input.empty()) return name;
  // nlohmann keeps object keys in ascending order.
  const auto& first = *input.begin();
  const std::string text = first.is_string() ? first.get<std::string>()
                                             : first.dump(-1, ' ', false, json::error_handler_t::replace);
  return name + ": " + text::graphemePrefix(text, summaryLimit);
}

struct PermissionRequest {
  std::string toolName;
  json input = json::object();
};

std::optional<PermissionRequest> permissionRequest(const Bytes& data) {
  auto parsed = json::parse(data.asText(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto name = stringMember(parsed, "tool_name");
  if (!name || name->empty()) return std::nullopt;
  return PermissionRequest{*name, objectMember(parsed, "input")};
}

domain::SessionWording idleNotice() {
  return domain::SessionWordingCase::product{domain::ProductNoticeCase::toolIsIdle{}};
}

void readAssistant(const json& line, const qv::Timestamp& at, StreamJSONSessionState& state,
                   ParsedOutput& result) {
  for (const auto& block : contentBlocks(line)) {
    auto type = stringMember(block, "type");
    if (type == "text") {
      auto text = stringMember(block, "text");
      if (!text || text->empty()) continue;
      state.lastMessage = *text;
      result.entries.push_back(Entry::assistantMessage{domain::EntryID(Uuid::random()), *text, false, at});
    } else if (type == "tool_use") {
      auto name = stringMember(block, "name");
      if (!name) continue;
      result.entries.push_back(Entry::toolCall{domain::EntryID(Uuid::random()), *name,
                                               summaryOf(*name, objectMember(block, "input")), at});
    }
  }
}

void readUser(const json& line, const qv::Timestamp& at, ParsedOutput& result) {
  for (const auto& block : contentBlocks(line)) {
    if (stringMember(block, "type") != "tool_result") continue;
    std::string text;
    if (auto content = stringMember(block, "content")) {
      text = *content;
    } else if (const auto* list = member(block, "content"); list != nullptr && list->is_array()) {
      bool objects = true;
      for (const auto& item : *list) objects = objects && item.is_object();
      if (objects)
        for (const auto& item : *list) text += stringMember(item, "text").value_or("");
    }
    if (!text.empty())
      result.entries.push_back(Entry::toolOutput{domain::EntryID(Uuid::random()), text, false, at});
  }
}

void readLine(std::string_view line, const qv::Timestamp& at, StreamJSONSessionState& state,
              ParsedOutput& result) {
  if (text::trimSpaces(line).empty()) return;
  auto parsed = json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return;
  auto type = stringMember(parsed, "type");
  if (type == "system") {
    if (stringMember(parsed, "subtype") != "init") return;
    if (auto key = stringMember(parsed, "session_id")) state.sessionID = *key;
  } else if (type == "assistant") {
    readAssistant(parsed, at, state, result);
  } else if (type == "user") {
    readUser(parsed, at, result);
  } else if (type == "result") {
    const auto text = stringMember(parsed, "result").value_or("");
    domain::SessionWording prompt = idleNotice();
    if (!text.empty())
      prompt = domain::SessionWordingCase::tool{text};
    else if (!state.lastMessage.empty())
      prompt = domain::SessionWordingCase::tool{state.lastMessage};
    result.request = domain::DetectedRequestCase::input{prompt};
  }
}

}  // namespace

StreamJSONAdapter::StreamJSONAdapter(ToolLocator locator, domain::RiskAssessor assessor)
    : tool_{domain::AIToolID("claude"), "Claude Code", std::nullopt,
            domain::AIToolCapabilities{domain::SupportTier::native, true, true, true, true}},
      locator_(std::move(locator)),
      assessor_(std::move(assessor)) {}

std::optional<ToolDetection> StreamJSONAdapter::detect() const {
  return detectTool(locator_, "claude");
}

ProcessLaunchPlan StreamJSONAdapter::launchPlan(const domain::WorkspacePath&, const std::string&,
                                                const std::optional<PermissionEndpoint>& permissions,
                                                const std::optional<std::string>& resuming) const {
  std::vector<std::string> arguments{"-p",          "--input-format", "stream-json", "--output-format",
                                     "stream-json", "--verbose"};
  if (resuming && !resuming->empty()) arguments.insert(arguments.end(), {"--resume", *resuming});
  if (permissions) {
    arguments.insert(arguments.end(), {"--mcp-config", permissions->configuration, "--permission-prompt-tool",
                                       permissions->permissionTool, "--permission-mode", "default"});
  }
  return ProcessLaunchPlan{"claude", std::move(arguments), {}, ToolChannel::pipes};
}

SessionStartup StreamJSONAdapter::startup(const domain::WorkspacePath&, const std::string& task,
                                          const std::optional<std::string>& resuming) const {
  SessionStartup startup;
  startup.state = StreamJSONSessionState{task, resuming, {}, false, {}};
  if (!text::trimSpacesAndNewlines(task).empty()) {
    startup.messages.push_back(SessionInput{userLine(task), {}});
  } else {
    startup.request = domain::DetectedRequestCase::input{idleNotice()};
  }
  return startup;
}

std::optional<std::string> StreamJSONAdapter::resumeKey(const ParserState& state) const {
  const auto* own = state.adapterStateIfAny<StreamJSONSessionState>();
  return own ? own->sessionID : std::nullopt;
}

ParsedOutput StreamJSONAdapter::parse(const OutputFragment& fragment, std::string_view,
                                      ParserState& state) const {
  auto& own = state.adapterState<StreamJSONSessionState>();
  ParsedOutput result;
  const auto readOne = [&](std::string_view line) { readLine(line, fragment.at, own, result); };
  if (detail::takeLines(fragment.text(), {own.buffer, own.skippingLine}, readOne)) {
    result.entries.push_back(
        Entry::toolOutput{domain::EntryID(Uuid::random()), skippedLineNotice, false, fragment.at});
  }
  return result;
}

Bytes StreamJSONAdapter::userLine(const std::string& text) {
  json message{
      {"type", "user"},
      {"message", {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}}};
  auto written = toolJSON(message);
  if (!written) return {};
  written->push_back('\n');
  return Bytes::fromText(*written);
}

std::string StreamJSONAdapter::summary(const std::string& name, std::string_view inputJSON) {
  auto input = json::parse(inputJSON, nullptr, false);
  return summaryOf(name, input.is_object() ? input : json::object());
}

SessionInput StreamJSONAdapter::encodeResponse(const std::string& message, ParserState&) const {
  return SessionInput{userLine(message), {}};
}

SessionInput StreamJSONAdapter::encodeDecision(domain::ApprovalDecision, const PendingApproval&,
                                               ParserState&) const {
  return {};
}

std::optional<domain::DetectedApproval> StreamJSONAdapter::decodeBridgedApproval(
    const Bytes& question) const {
  auto request = permissionRequest(question);
  if (!request) return std::nullopt;
  const auto description = summaryOf(request->toolName, request->input);
  domain::DetectedApproval approval;
  approval.description = description;
  approval.risk = domain::ApprovalRisk::medium;
  approval.confidence = domain::DetectionConfidence::exact;
  approval.replies = domain::ApprovalReplies::yesNo();
  auto command = stringMember(request->input, "command");
  if (request->toolName == "Bash") {
    if (command && !command->empty())
      approval.action = domain::ProposedActionCase::runCommand{*command};
    else
      approval.action = domain::ProposedActionCase::other{"Bash"};
    if (command) approval.risk = assessor_.assess(*command);
  } else {
    approval.action = domain::ProposedActionCase::other{description};
  }
  return approval;
}

Bytes StreamJSONAdapter::encodeBridgedDecision(domain::ApprovalDecision decision,
                                               const std::optional<std::string>& reason,
                                               const Bytes& question) const {
  json answer;
  if (decision == domain::ApprovalDecision::reject) {
    answer = {{"behavior", "deny"},
              {"message", reason && !reason->empty() ? *reason : "Denied by the person"}};
  } else {
    auto request = permissionRequest(question);
    answer = {{"behavior", "allow"}, {"updatedInput", request ? request->input : json::object()}};
  }
  auto written = toolJSON(answer);
  return written ? Bytes::fromText(*written) : Bytes{};
}

}  // namespace qv::ai
