// The JSON-RPC tool's conversation: handshake, thread opening, turns, items, approvals and stopping.
#include "AIService/JSONRPCAdapter.h"

#include "AIService/GenericPTYAdapter.h"
#include "AIService/JSONRPCLine.h"
#include "AIService/StreamJSONAdapter.h"
#include "AIService/detail/JSONRPCItemMapping.h"
#include "AIService/detail/ToolLines.h"
#include "core/Text.h"

namespace qv::ai {

using detail::member;
using detail::stringMember;
using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
namespace Message = JSONRPCMessageCase;

namespace {

const char* const commandApproval = "item/commandExecution/requestApproval";
const char* const fileChangeApproval = "item/fileChange/requestApproval";

domain::SessionWording idleNotice() {
  return domain::SessionWordingCase::product{domain::ProductNoticeCase::toolIsIdle{}};
}

SessionInput lineInput(Bytes line) {
  return SessionInput{std::move(line), {}};
}

SessionInput request(JSONRPCSessionState& state, std::string_view method, json params) {
  return lineInput(JSONRPCLine::request(state.nextRequestID++, method, std::move(params)));
}

SessionInput turnStart(JSONRPCSessionState& state, const std::string& text) {
  json params{{"threadId", state.threadID.value_or("")},
              {"input", json::array({{{"type", "text"}, {"text", text}}})}};
  return request(state, "turn/start", std::move(params));
}

SessionInput approvalAnswer(std::int64_t id, domain::ApprovalDecision decision) {
  const char* answer = decision == domain::ApprovalDecision::approve ? "accept" : "decline";
  return lineInput(JSONRPCLine::line({{"id", id}, {"result", {{"decision", answer}}}}));
}

SessionInput openThread(JSONRPCSessionState& state) {
  const auto id = state.nextRequestID;
  if (state.resuming) {
    state.threadResumeID = id;
    return request(state, "thread/resume", {{"threadId", *state.resuming}});
  }
  state.threadStartID = id;
  return request(state, "thread/start", json::object());
}

std::optional<std::string> threadIDIn(const json& payload) {
  const auto* thread = member(payload, "thread");
  if (thread == nullptr) return std::nullopt;
  return stringMember(*thread, "id");
}

}  // namespace

struct JSONRPCAdapter::Turn {
  JSONRPCSessionState& state;
  qv::Timestamp at;
  ParsedOutput result;
  bool turnEnded = false;

  void write(SessionInput input) { result.replies.push_back(std::move(input)); }

  void threadReady(std::string threadID) {
    state.threadID = std::move(threadID);
    if (!text::trimSpacesAndNewlines(state.task).empty()) {
      write(turnStart(state, state.task));
    } else {
      state.awaitsUser = true;
    }
  }

  void onResult(const Message::result& reply) {
    if (reply.id == state.initializeID) {
      state.initializeID.reset();
      write(lineInput(JSONRPCLine::line({{"method", "initialized"}, {"params", json::object()}})));
      write(openThread(state));
    } else if (reply.id == state.threadResumeID) {
      state.threadResumeID.reset();
      auto thread = reply.isError ? std::nullopt : threadIDIn(reply.payload);
      if (!thread) {
        state.resuming.reset();
        result.entries.push_back(Entry::notice{domain::EntryID(Uuid::random()),
                                               domain::ProductNoticeCase::previousThreadLost{}, at});
        write(openThread(state));
      } else {
        threadReady(std::move(*thread));
      }
    } else if (reply.id == state.threadStartID) {
      state.threadStartID.reset();
      auto thread = reply.isError ? std::nullopt : threadIDIn(reply.payload);
      if (thread) threadReady(std::move(*thread));
    }
  }

  void onItem(const std::string& method, const json& params) {
    const auto* item = member(params, "item");
    if (item == nullptr || !item->is_object()) return;
    if (method == "item/started") {
      if (auto label = detail::startedLabel(*item)) state.startedItems[label->first] = label->second;
      if (auto entry = detail::startedEntry(*item, at)) result.entries.push_back(std::move(*entry));
      return;
    }
    if (auto id = stringMember(*item, "id")) state.startedItems.erase(*id);
    for (auto& entry : detail::completedEntries(*item, at)) {
      if (const auto* message = std::get_if<Entry::assistantMessage>(&entry))
        state.lastMessage = message->text;
      result.entries.push_back(std::move(entry));
    }
  }

  void onNotification(const Message::notification& notification) {
    const auto& method = notification.method;
    const auto& params = notification.params;
    if (method == "thread/started") {
      if (const auto* thread = member(params, "thread"))
        if (auto id = stringMember(*thread, "id")) state.threadID = *id;
    } else if (method == "turn/started") {
      if (const auto* turn = member(params, "turn"))
        if (auto id = stringMember(*turn, "id")) state.turnID = *id;
    } else if (method == "turn/completed") {
      state.turnID.reset();
      turnEnded = true;
    } else if (method == "item/started" || method == "item/completed") {
      onItem(method, params);
    }
  }

  std::optional<std::string> startedItemLabel(const json& params) const {
    auto itemID = stringMember(params, "itemId");
    if (!itemID) return std::nullopt;
    auto found = state.startedItems.find(*itemID);
    if (found == state.startedItems.end()) return std::nullopt;
    return found->second;
  }

  void onRequest(const Message::request& asked, const JSONRPCAdapter& adapter) {
    const auto& params = asked.params;
    domain::DetectedApproval approval;
    if (asked.method == commandApproval) {
      auto command = stringMember(params, "command");
      if (!command) command = startedItemLabel(params);
      if (!command || command->empty()) {
        write(lineInput(JSONRPCLine::unsupportedMethod(asked.id, asked.method)));
        return;
      }
      approval.action = domain::ProposedActionCase::runCommand{*command};
      approval.description = *command;
      const auto* actions = member(params, "commandActions");
      approval.risk = adapter.risk(*command, actions ? actions->dump() : std::string("null"));
    } else if (asked.method == fileChangeApproval) {
      auto label = startedItemLabel(params).value_or("");
      approval.action = domain::ProposedActionCase::other{label};
      approval.description = label;
      approval.risk = domain::ApprovalRisk::medium;
    } else {
      write(lineInput(JSONRPCLine::unsupportedMethod(asked.id, asked.method)));
      return;
    }
    if (auto reason = stringMember(params, "reason"); reason && !reason->empty())
      approval.description += " \xE2\x80\x94 " + *reason;
    approval.confidence = domain::DetectionConfidence::exact;
    approval.replies = domain::ApprovalReplies::yesNo();
    state.approvalQueue.push_back({asked.id, std::move(approval)});
  }
};

JSONRPCAdapter::JSONRPCAdapter(ToolLocator locator, domain::RiskAssessor assessor)
    : tool_{domain::AIToolID("codex"), "Codex", std::nullopt,
            domain::AIToolCapabilities{domain::SupportTier::native, true, true, true, true}},
      locator_(std::move(locator)),
      assessor_(std::move(assessor)) {}

std::optional<ToolDetection> JSONRPCAdapter::detect() const {
  return detectTool(locator_, "codex");
}

ProcessLaunchPlan JSONRPCAdapter::launchPlan(const domain::WorkspacePath&, const std::string&,
                                             const std::optional<PermissionEndpoint>&,
                                             const std::optional<std::string>&) const {
  return ProcessLaunchPlan{"codex", {"app-server", "--stdio"}, {}, ToolChannel::pipes};
}

SessionStartup JSONRPCAdapter::startup(const domain::WorkspacePath&, const std::string& task,
                                       const std::optional<std::string>& resuming) const {
  JSONRPCSessionState state;
  state.task = task;
  state.resuming = resuming;
  state.initializeID = 1;
  state.nextRequestID = 2;
  SessionStartup startup;
  startup.messages.push_back(lineInput(
      JSONRPCLine::request(1, "initialize", {{"clientInfo", {{"name", "tallowmere"}, {"version", "1.0"}}}})));
  startup.state = std::move(state);
  return startup;
}

std::optional<std::string> JSONRPCAdapter::resumeKey(const ParserState& state) const {
  const auto* own = state.adapterStateIfAny<JSONRPCSessionState>();
  return own ? own->threadID : std::nullopt;
}

void JSONRPCAdapter::handle(std::string_view line, Turn& turn) const {
  if (text::trimSpaces(line).empty()) return;
  auto message = JSONRPCLine::read(line);
  if (!message) return;
  if (const auto* reply = std::get_if<Message::result>(&*message)) {
    turn.onResult(*reply);
  } else if (const auto* notification = std::get_if<Message::notification>(&*message)) {
    turn.onNotification(*notification);
  } else {
    turn.onRequest(std::get<Message::request>(*message), *this);
  }
}

ParsedOutput JSONRPCAdapter::parse(const OutputFragment& fragment, std::string_view,
                                   ParserState& state) const {
  auto& own = state.adapterState<JSONRPCSessionState>();
  Turn turn{own, fragment.at, {}, false};
  const auto handleOne = [&](std::string_view line) { handle(line, turn); };
  if (detail::takeLines(fragment.text(), {own.buffer, own.skippingLine}, handleOne)) {
    turn.result.entries.push_back(Entry::toolOutput{
        domain::EntryID(Uuid::random()), StreamJSONAdapter::skippedLineNotice, false, fragment.at});
  }
  if (!own.approvalQueue.empty()) {
    turn.result.request = domain::DetectedRequestCase::approval{own.approvalQueue.front().approval};
  } else if (turn.turnEnded) {
    domain::SessionWording prompt = idleNotice();
    if (!own.lastMessage.empty()) prompt = domain::SessionWordingCase::tool{own.lastMessage};
    turn.result.request = domain::DetectedRequestCase::input{prompt};
  } else if (own.awaitsUser) {
    turn.result.request = domain::DetectedRequestCase::input{idleNotice()};
  }
  return std::move(turn.result);
}

std::vector<SessionInput> JSONRPCAdapter::shutdown(ParserState& state) const {
  auto* own = std::any_cast<JSONRPCSessionState>(&state.adapter);
  if (own == nullptr) return {};
  std::vector<SessionInput> inputs;
  for (const auto& queued : own->approvalQueue)
    inputs.push_back(approvalAnswer(queued.id, domain::ApprovalDecision::reject));
  own->approvalQueue.clear();
  if (own->threadID && own->turnID)
    inputs.push_back(
        request(*own, "turn/interrupt", {{"threadId", *own->threadID}, {"turnId", *own->turnID}}));
  return inputs;
}

SessionInput JSONRPCAdapter::encodeResponse(const std::string& message, ParserState& state) const {
  auto* own = std::any_cast<JSONRPCSessionState>(&state.adapter);
  if (own == nullptr || !own->threadID) return {};
  own->awaitsUser = false;
  return turnStart(*own, message);
}

SessionInput JSONRPCAdapter::encodeDecision(domain::ApprovalDecision decision, const PendingApproval&,
                                            ParserState& state) const {
  auto* own = std::any_cast<JSONRPCSessionState>(&state.adapter);
  if (own == nullptr || own->approvalQueue.empty()) return {};
  const auto id = own->approvalQueue.front().id;
  own->approvalQueue.erase(own->approvalQueue.begin());
  return approvalAnswer(id, decision);
}

domain::ApprovalRisk JSONRPCAdapter::risk(const std::string& command, std::string_view actionsJSON) const {
  auto actions = json::parse(actionsJSON, nullptr, false);
  std::vector<std::string> types;
  if (actions.is_array())
    for (const auto& action : actions)
      if (auto type = stringMember(action, "type")) types.push_back(*type);
  const bool onlyReading =
      !types.empty() && std::all_of(types.begin(), types.end(), [](const std::string& type) {
        return type == "read" || type == "listFiles" || type == "search";
      });
  return onlyReading ? domain::ApprovalRisk::low : assessor_.assess(command);
}

}  // namespace qv::ai
