// The native adapter of the tool that runs on pipes with stream-JSON lines: user messages in, its
// conversation out, its conversation key for resuming, turn ends, and approvals asked through the
// permission bridge.
#pragma once

#include <optional>
#include <string>

#include "AIService/AIToolAdapter.h"
#include "AIService/ToolLocator.h"
#include "domain/RiskAssessor.h"

namespace qv::ai {

struct StreamJSONSessionState {
  // The first task, unchanged.
  std::string task;
  // The resume key given at start, replaced by the key the tool announces.
  std::optional<std::string> sessionID;
  // Output after the last line feed.
  std::string buffer;
  // Inside a line that grew past the limit: the rest of it, up to its line feed, is left out.
  bool skippingLine = false;
  // The last non-empty assistant text.
  std::string lastMessage;
};

class StreamJSONAdapter final : public AIToolAdapter {
 public:
  static constexpr const char* skippedLineNotice =
      "A line of the tool's output longer than 64 MiB was left out.";

  StreamJSONAdapter(ToolLocator locator, domain::RiskAssessor assessor);

  const domain::AITool& tool() const override { return tool_; }
  domain::AIToolCapabilities capabilities() const override { return tool_.capabilities; }
  ApprovalTransport approvals() const override { return ApprovalTransport::bridged; }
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
  SessionInput encodeResponse(const std::string& message, ParserState& state) const override;
  // Nothing is written: the answer goes back through the bridge.
  SessionInput encodeDecision(domain::ApprovalDecision decision, const PendingApproval& pending,
                              ParserState& state) const override;
  std::optional<domain::DetectedApproval> decodeBridgedApproval(const Bytes& question) const override;
  Bytes encodeBridgedDecision(domain::ApprovalDecision decision, const std::optional<std::string>& reason,
                              const Bytes& question) const override;

  // One user message as the tool reads it, with its line feed; empty when it cannot be written.
  static Bytes userLine(const std::string& text);
  // A tool call in one line, from the tool's name and its input (JSON object text).
  static std::string summary(const std::string& name, std::string_view inputJSON);

 private:
  domain::AITool tool_;
  ToolLocator locator_;
  domain::RiskAssessor assessor_;
};

}  // namespace qv::ai
