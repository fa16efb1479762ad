// The adapter of a tool the agent knows nothing special about: it runs in a pseudo-terminal, its
// output becomes transcript blocks, its screen is read for questions and approvals, and answers are typed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AIService/AIToolAdapter.h"
#include "AIService/ToolLocator.h"
#include "domain/RequestDetector.h"

namespace qv::ai {

// What a screen shows that the tool waits for.
using ScreenReader = std::function<std::optional<domain::DetectedRequest>(std::string_view screen)>;

// What the screen adapter carries from one chunk of a session to the next.
struct GenericParserState {
  static constexpr std::size_t rememberedBlocks = 16;

  // The start of a UTF-8 sequence the previous chunk did not finish.
  Bytes undecoded;
  // The last blocks made into entries, oldest first.
  std::vector<std::string> recent;

  // The chunk's text behind what was held back, with an unfinished sequence at its end held back in turn.
  std::string decode(const Bytes& chunk);
  // False for a text among the recent blocks; otherwise remembers it.
  bool remember(const std::string& text);
  // The request `read` finds on the screen; a screen like the last one is not read again.
  std::optional<domain::DetectedRequest> detect(const ScreenReader& read, std::string_view screen);

 private:
  std::string lastScreen_;
  std::optional<domain::DetectedRequest> lastRequest_;
  bool detected_ = false;
};

class GenericPTYAdapter : public AIToolAdapter {
 public:
  using Arguments = std::function<std::vector<std::string>(const std::string&)>;

  struct Settings {
    std::string id;
    std::optional<std::string> displayName;
    std::optional<std::string> executable;
    ToolLocator locator;
    std::int64_t blockLimit = 4096;
    domain::RequestDetector detector;
    std::int64_t tailLimit = 8192;
    Arguments taskArguments;
    // None when the tool cannot resume a conversation.
    std::optional<Arguments> resumeArguments;
  };
  explicit GenericPTYAdapter(Settings settings);

  const domain::AITool& tool() const override { return tool_; }
  domain::AIToolCapabilities capabilities() const override { return tool_.capabilities; }
  bool readsForeignProcess() const override { return true; }
  std::optional<ToolDetection> detect() const override;
  ProcessLaunchPlan launchPlan(const domain::WorkspacePath& workspace, const std::string& task,
                               const std::optional<PermissionEndpoint>& permissions,
                               const std::optional<std::string>& resuming) const override;
  ParsedOutput parse(const OutputFragment& fragment, std::string_view screen,
                     ParserState& state) const override;
  // The same with the screen read by `reader` instead of the detector.
  ParsedOutput parse(const OutputFragment& fragment, std::string_view screen, ParserState& state,
                     const ScreenReader& reader) const;
  SessionInput encodeResponse(const std::string& message, ParserState& state) const override;
  SessionInput encodeDecision(domain::ApprovalDecision decision, const PendingApproval& pending,
                              ParserState& state) const override;

  const std::string& executable() const { return executable_; }
  const ToolLocator& locator() const { return locator_; }
  std::int64_t blockLimit() const { return blockLimit_; }
  const domain::RequestDetector& detector() const { return detector_; }

  // A line made plain with trailing white space dropped; none when nothing but white space and frame
  // decoration is left.
  static std::optional<std::string> cleanLine(std::string_view line);
  // Keeps the last half of a pending text past its limit (four blocks, at least 16384 bytes), cut
  // forward to a character boundary.
  static void trimPending(std::string& pending, std::int64_t blockLimit);

 private:
  domain::AITool tool_;
  std::string executable_;
  Arguments taskArguments_;
  std::optional<Arguments> resumeArguments_;
  ToolLocator locator_;
  std::int64_t blockLimit_;
  domain::RequestDetector detector_;
  std::int64_t tailLimit_;
};

// Detection every adapter shares: locate the executable, then probe "--version" for at most 2 s.
std::optional<ToolDetection> detectTool(const ToolLocator& locator, const std::string& executable);

}  // namespace qv::ai
