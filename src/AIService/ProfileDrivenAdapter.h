// The adapter of a tool described by a profile: a screen adapter configured from the profile, with the
// profile's approval patterns recognising approval prompts on the last lines of the screen.
#pragma once

#include <memory>
#include <vector>

#include "AIService/ConversationStore.h"
#include "AIService/GenericPTYAdapter.h"
#include "AIService/ToolProfile.h"
#include "domain/RiskAssessor.h"

namespace qv::ai {

class ProfileDrivenAdapter final : public AIToolAdapter {
 public:
  // How many bottom lines of the screen the patterns search.
  static constexpr std::size_t patternWindowLines = 8;

  // `stores`: the conversation stores; the one of the profile's tool makes its sessions resumable.
  ProfileDrivenAdapter(ToolProfile profile, ToolLocator locator, domain::RiskAssessor assessor,
                       const std::vector<std::shared_ptr<const ConversationStore>>& stores);
  ~ProfileDrivenAdapter() override;

  const domain::AITool& tool() const override { return tool_; }
  domain::AIToolCapabilities capabilities() const override { return tool_.capabilities; }
  bool readsForeignProcess() const override { return true; }
  std::optional<ToolDetection> detect() const override;
  ProcessLaunchPlan launchPlan(const domain::WorkspacePath& workspace, const std::string& task,
                               const std::optional<PermissionEndpoint>& permissions,
                               const std::optional<std::string>& resuming) const override;
  ParsedOutput parse(const OutputFragment& fragment, std::string_view screen,
                     ParserState& state) const override;
  SessionInput encodeResponse(const std::string& message, ParserState& state) const override;
  SessionInput encodeDecision(domain::ApprovalDecision decision, const PendingApproval& pending,
                              ParserState& state) const override;

  const ToolProfile& profile() const { return profile_; }
  // The approval the patterns read on a screen, or none.
  std::optional<domain::DetectedApproval> approvalOn(std::string_view screen) const;

 private:
  struct Compiled;

  ToolProfile profile_;
  domain::AITool tool_;
  GenericPTYAdapter generic_;
  ToolLocator locator_;
  domain::RiskAssessor assessor_;
  std::vector<std::shared_ptr<const Compiled>> compiled_;
};

}  // namespace qv::ai
