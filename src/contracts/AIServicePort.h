// The AI session service as the AI request service reaches it, and the sources the request service
// reads beside it: the images of transcript entries and the slash commands of a session's tool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "contracts/AIRequestContracts.h"
#include "core/Bytes.h"
#include "domain/AIServiceError.h"
#include "domain/AISession.h"
#include "domain/Identifiers.h"
#include "domain/TranscriptEntry.h"

namespace qv::contracts {

// The AI session service. Operations that change a session carry the device request's operation token.
// deleteSessions answers every identifier in exactly one list: live sessions are kept as running,
// everything else (ended, archived or unknown) is removed. transcript yields the entries after the given
// one, or the whole transcript when it names none the transcript holds; a live session's stream goes on
// with new entries. stateEvents gives every caller a stream of its own from now on.
class AIServicePort {
 public:
  template <class T>
  using Result = concurrency::Async<std::expected<T, domain::AIServiceError>>;
  using TranscriptStream = concurrency::AsyncStream<domain::TranscriptEntry, domain::AIServiceError>;
  using EventStream = concurrency::AsyncStream<domain::AISessionEvent>;

  virtual ~AIServicePort() = default;

  virtual concurrency::Async<std::vector<domain::AITool>> availableTools() = 0;
  virtual concurrency::Async<std::vector<domain::AISession>> sessions() = 0;
  virtual concurrency::Async<std::vector<domain::AISession>> archivedSessions() = 0;
  virtual concurrency::Async<AISessionDeletion> deleteSessions(std::vector<domain::AISessionID> sessions) = 0;
  virtual Result<domain::AISession> start(domain::AIToolID tool, domain::WorkspaceID workspace,
                                          std::string task, domain::OperationToken token) = 0;
  virtual Result<TranscriptStream> transcript(domain::AISessionID session,
                                              std::optional<domain::EntryID> after) = 0;
  virtual Result<void> respond(domain::AISessionID session, std::string text,
                               domain::OperationToken token) = 0;
  // The device class is the deciding connection's: some approvals only a full client may decide.
  virtual Result<void> decide(domain::ApprovalDecision decision, domain::ApprovalID approval,
                              domain::AISessionID session, domain::DeviceClass device,
                              domain::OperationToken token) = 0;
  virtual Result<void> stop(domain::AISessionID session, domain::OperationToken token) = 0;
  virtual Result<domain::AISession> resume(domain::AISessionID archived, std::string task,
                                           domain::OperationToken token) = 0;
  virtual concurrency::Async<std::vector<domain::TerminalConversation>> terminalConversations() = 0;
  virtual Result<domain::AISession> continueConversation(domain::TerminalProcessID process,
                                                         domain::OperationToken token) = 0;
  virtual EventStream stateEvents() = 0;
};

// One image a transcript entry shows, as the session holds it.
struct TranscriptImage {
  std::optional<qv::Bytes> data;
  std::optional<std::string> mediaType;
  std::optional<std::string> filePath;
  friend bool operator==(const TranscriptImage&, const TranscriptImage&) = default;
};

// The images held for one transcript entry, in order; none for an unknown or archived session or entry.
class TranscriptImageSourcePort {
 public:
  virtual ~TranscriptImageSourcePort() = default;
  virtual concurrency::Async<std::vector<TranscriptImage>> images(domain::AISessionID session,
                                                                  domain::EntryID entry) = 0;
};

// A slash command of an AI tool: built in, the user's own, or the project folder's.
struct SlashCommand {
  std::string name;
  std::optional<std::string> hint;
  std::optional<std::string> description;
  SlashCommandDTO::Origin origin = SlashCommandDTO::Origin::builtIn;
  friend bool operator==(const SlashCommand&, const SlashCommand&) = default;
};

// The slash commands of a tool for a session's folder, in a fixed order; the collection never fails.
class SlashCommandSourcePort {
 public:
  virtual ~SlashCommandSourcePort() = default;
  virtual concurrency::Async<std::vector<SlashCommand>> commands(domain::AIToolID tool,
                                                                 std::optional<std::string> folder) = 0;
};

// The response to a slash command request: the first maxCommands commands, in their order.
SlashCommandsResponse slashCommandsResponse(const domain::AIToolID& tool,
                                            const std::vector<SlashCommand>& commands);

}  // namespace qv::contracts
