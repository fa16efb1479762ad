// The native adapter of the tool that runs as a JSON-RPC server on its pipes: the handshake, opening or
// resuming its thread, a turn per user message, items as transcript entries, and inline approvals.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AIService/AIToolAdapter.h"
#include "AIService/ToolLocator.h"
#include "domain/RiskAssessor.h"

namespace qv::ai {

struct JSONRPCSessionState {
  struct QueuedApproval {
    // The tool's request id.
    std::int64_t id = 0;
    domain::DetectedApproval approval;
  };

  // The first task, sent as the first turn once a thread is ready.
  std::string task;
  std::int64_t nextRequestID = 1;
  std::optional<std::string> threadID;
  std::optional<std::string> turnID;
  // The thread to resume; cleared when resuming fails.
  std::optional<std::string> resuming;
  std::optional<std::int64_t> initializeID;
  std::optional<std::int64_t> threadStartID;
  std::optional<std::int64_t> threadResumeID;
  // Output after the last line feed.
  std::string buffer;
  // Inside a line that grew past the limit: the rest of it, up to its line feed, is left out.
  bool skippingLine = false;
  // Oldest first.
  std::vector<QueuedApproval> approvalQueue;
  // The label of each running item, by item id.
  std::map<std::string, std::string> startedItems;
  std::string lastMessage;
  // A thread is ready but no turn started for want of a task.
  bool awaitsUser = false;
};

class JSONRPCAdapter final : public AIToolAdapter {
 public:
  JSONRPCAdapter(ToolLocator locator, domain::RiskAssessor assessor);

  const domain::AITool& tool() const override { return tool_; }
  domain::AIToolCapabilities capabilities() const override { return tool_.capabilities; }
  bool readsForeignProcess() const override { return false; }
  std::optional<ToolDetection> detect() const override;
  ProcessLaunchPlan launchPlan(const domain::WorkspacePath& workspace, const std::string& task,
                               const std::optional<PermissionEndpoint>& permissions,
                               const std::optional<std::string>& resuming) const override;
  SessionStartup startup(const domain::WorkspacePath& workspace, const std::string& task,
                         const std::optional<std::string>& resuming) const override;
  std::optional<std::string> resumeKey(const ParserState& state) const override;
  ParsedOutput parse(const OutputFragment& fragment, std::string_view screen,
                     ParserState& state) const override;
  // Declines every queued approval, then interrupts a running turn.
  std::vector<SessionInput> shutdown(ParserState& state) const override;
  // Starts a turn; dropped (empty input) while no thread is ready.
  SessionInput encodeResponse(const std::string& message, ParserState& state) const override;
  // Answers the oldest queued approval, whatever the pending approval says.
  SessionInput encodeDecision(domain::ApprovalDecision decision, const PendingApproval& pending,
                              ParserState& state) const override;

  // The risk of a command whose approval the tool asks: low when the tool reports only reading,
  // listing and searching actions; otherwise the assessor's.
  domain::ApprovalRisk risk(const std::string& command, std::string_view actionsJSON) const;

 private:
  struct Turn;
  void handle(std::string_view line, Turn& turn) const;

  domain::AITool tool_;
  ToolLocator locator_;
  domain::RiskAssessor assessor_;
};

// The mapping of the tool's items (JSON object text) to transcript entries and running-item labels.
namespace JSONRPCItems {
std::optional<domain::TranscriptEntry> startedEntry(std::string_view itemJSON, qv::Timestamp at);
std::optional<std::pair<std::string, std::string>> startedLabel(std::string_view itemJSON);
std::vector<domain::TranscriptEntry> completedEntries(std::string_view itemJSON, qv::Timestamp at);
// A finished command's output with a note of a failing exit status.
std::string outputText(const std::string& output, std::optional<std::int64_t> exitCode);
}  // namespace JSONRPCItems

}  // namespace qv::ai
