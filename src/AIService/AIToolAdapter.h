// The one interface through which sessions drive any AI command-line tool, and the values that cross
// it: how a tool starts, what is written to it, what a session starts with and how its output is read.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/Time.h"
#include "domain/AITool.h"
#include "domain/ApprovalRequest.h"
#include "domain/ScreenRequest.h"
#include "domain/TranscriptEntry.h"
#include "domain/WorkspacePath.h"

namespace qv::ai {

// How the tool process is connected: a pseudo-terminal whose screen the session emulates, or pipes
// carrying a line protocol.
enum class ToolChannel { terminal, pipes };

// Where the tool asks approvals: in its own output, answered on its input, or through the agent's
// loopback permission bridge, answered as the bridge's response body.
enum class ApprovalTransport { inOutput, bridged };

// A session's access to the permission bridge.
struct PermissionEndpoint {
  // The server configuration file the bridge wrote for the session; the tool is given its path.
  std::string configuration;
  // The name under which the tool calls the bridge's approval tool.
  std::string permissionTool;
  // The bridge's loopback address for the session.
  std::string url;
  std::string token;

  friend bool operator==(const PermissionEndpoint&, const PermissionEndpoint&) = default;
};

struct ProcessLaunchPlan {
  // A bare tool name, resolved over the search path at launch, or a path.
  std::string executable;
  std::vector<std::string> arguments;
  // Laid over the agent's own environment.
  std::map<std::string, std::string> environment;
  ToolChannel channel = ToolChannel::terminal;

  friend bool operator==(const ProcessLaunchPlan&, const ProcessLaunchPlan&) = default;
};

// One input to a running tool: `bytes` at once, then each step of `then`. A terminal-backed process
// pauses `stepPause` before each step; a pipe-backed one writes `bytes` only.
struct SessionInput {
  static constexpr std::chrono::milliseconds stepPause{500};

  Bytes bytes;
  std::vector<Bytes> then;

  // Types a text into a terminal tool: the text and a line feed; a text holding NUL characters is
  // instead cut at each NUL into steps, with no line feed added (a reply key, then a separate Return).
  static SessionInput line(std::string_view text);

  friend bool operator==(const SessionInput&, const SessionInput&) = default;
};

struct ToolDetection {
  std::string executablePath;
  std::optional<domain::AIToolVersion> version;

  friend bool operator==(const ToolDetection&, const ToolDetection&) = default;
};

// What a session starts with: inputs written once the process runs, the adapter's initial state for
// the session and what the tool waits for from the start.
struct SessionStartup {
  std::vector<SessionInput> messages;
  // An adapter's own per-session state value; empty for none.
  std::any state;
  std::optional<domain::DetectedRequest> request;

  static SessionStartup none() { return {}; }
};

// An inline approval waiting for the person, with the texts that answer it.
struct PendingApproval {
  domain::ApprovalRequest request;
  domain::ApprovalReplies replies;

  friend bool operator==(const PendingApproval&, const PendingApproval&) = default;
};

// One read of a tool's output.
struct OutputFragment {
  Bytes bytes;
  qv::Timestamp at;

  // The bytes as UTF-8, every ill-formed or cut sequence replaced by U+FFFD.
  std::string text() const;

  friend bool operator==(const OutputFragment&, const OutputFragment&) = default;
};

// The parsing state of one session, owned by the session and lent to its adapter call by call.
struct ParserState {
  // The unfinished end of the output, carried to the next fragment.
  std::string pending;
  std::optional<qv::Timestamp> lastFragmentAt;
  // The adapter's own state value; an adapter that finds none, or another adapter's, starts afresh.
  std::any adapter;
  // The most recent decoded output, bounded by appendTail.
  std::string tail;

  // Appends to the tail and, once the tail holds more than twice `limit` bytes, cuts it back to its
  // last `limit` characters, so the cut costs amortised constant work per byte.
  void appendTail(std::string_view text, std::int64_t limit);

  // The adapter's state of type T, a fresh one put in its place when the slot holds none.
  template <class State>
  State& adapterState() {
    if (auto* state = std::any_cast<State>(&adapter)) return *state;
    return adapter.emplace<State>();
  }
  template <class State>
  const State* adapterStateIfAny() const {
    return std::any_cast<State>(&adapter);
  }
};

struct ParsedOutput {
  std::vector<domain::TranscriptEntry> entries;
  std::optional<domain::DetectedRequest> request;
  // Inputs to write to the tool at once, in order: protocol answers that need no person.
  std::vector<SessionInput> replies;

  friend bool operator==(const ParsedOutput&, const ParsedOutput&) = default;
};

// Everything tool-specific sits behind this interface. An adapter is immutable and shared by every
// session of its tool; what a session needs from one call to the next lives in its ParserState.
// Calls of one session come from that session one at a time.
class AIToolAdapter {
 public:
  virtual ~AIToolAdapter();

  virtual const domain::AITool& tool() const = 0;
  virtual domain::AIToolCapabilities capabilities() const = 0;
  virtual ApprovalTransport approvals() const;
  // Whether the adapter can follow a tool started outside the agent and taken over from a terminal.
  virtual bool readsForeignProcess() const = 0;
  // Finds the tool and probes its version. Blocking (it runs a short probe process): callers run it
  // on a blocking executor.
  virtual std::optional<ToolDetection> detect() const = 0;
  virtual ProcessLaunchPlan launchPlan(const domain::WorkspacePath& workspace, const std::string& task,
                                       const std::optional<PermissionEndpoint>& permissions,
                                       const std::optional<std::string>& resuming) const = 0;
  virtual SessionStartup startup(const domain::WorkspacePath& workspace, const std::string& task,
                                 const std::optional<std::string>& resuming) const;
  // The tool's own conversation key as far as the session's state knows it.
  virtual std::optional<std::string> resumeKey(const ParserState& state) const;
  // `screen` is the session's screen emulation, rows joined with line feeds, or empty without one.
  virtual ParsedOutput parse(const OutputFragment& fragment, std::string_view screen,
                             ParserState& state) const = 0;
  // Inputs to write before the session stops the tool.
  virtual std::vector<SessionInput> shutdown(ParserState& state) const;
  virtual SessionInput encodeResponse(const std::string& message, ParserState& state) const = 0;
  virtual SessionInput encodeDecision(domain::ApprovalDecision decision, const PendingApproval& pending,
                                      ParserState& state) const = 0;
  // The approval a question received by the bridge asks, or none when the adapter cannot read it.
  virtual std::optional<domain::DetectedApproval> decodeBridgedApproval(const Bytes& question) const;
  // The body that answers a bridged question.
  virtual Bytes encodeBridgedDecision(domain::ApprovalDecision decision,
                                      const std::optional<std::string>& reason, const Bytes& question) const;
};

using SharedAdapter = std::shared_ptr<const AIToolAdapter>;

}  // namespace qv::ai
