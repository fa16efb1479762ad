// The ai domain's request service: the one way a paired device reaches AI sessions. It decodes each
// request, calls the session registry, and answers its result or its failure; it keeps no session
// state of its own. The handlers live with their request family: lifecycle, answers and decisions,
// transcripts and images, slash commands and the state stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "AgentCore/AgentService.h"
#include "AgentCore/journal/AccessReferences.h"
#include "core/Time.h"
#include "domain/AIServiceError.h"
#include "domain/TranscriptEntry.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}
namespace qv::domain {
class ImageCodec;
}
namespace qv::contracts {
struct TranscriptEntryDTO;
}
namespace qv::ai {
class AISessions;
class SlashCommandSources;
struct RecordImage;
}  // namespace qv::ai

namespace qv::agent {

class TranscriptImageFiles;

class AIAgentService final : public AgentService, public std::enable_shared_from_this<AIAgentService> {
 public:
  struct Parts {
    // Where the stream relays run.
    concurrency::Executor executor;
    std::shared_ptr<ai::AISessions> sessions;
    // Absent: no image path is ever resolved, and only images carried inline are offered and served.
    std::shared_ptr<TranscriptImageFiles> imageFiles;
    // Reads and scales the images a device fetches; absent: none is served.
    std::shared_ptr<const domain::ImageCodec> imageCodec;
    std::shared_ptr<const ai::SlashCommandSources> slashCommands;
    // Reads the slash-command files and scales images; inline when absent.
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
    // When a transcript page was taken; the system clock when empty.
    std::function<qv::Timestamp()> now;
  };

  explicit AIAgentService(Parts parts);

  // MARK: AgentService
  wire::ServiceDomain domain() const override { return wire::ServiceDomain::ai; }
  // 0x400 to start, stop, resume, take over and delete; 0x20 to answer; 0x1 for the rest, the decision
  // included (its own bits are checked by the handler).
  domain::CapabilitySet requiredCapability(wire::MessageType type) const override;
  // The owner's switch for continuing terminal conversations, for the take-over only.
  std::optional<domain::AgentAbility> requiredAbility(wire::MessageType type) const override;
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;
  // Completed from the sessions earlier answers showed; an answer's sessions are remembered.
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request) const override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request, const ServiceOutcome& outcome) const override;

  // Domain "ai", never retryable, no details: nothing a failure holds leaves this computer.
  static ServiceFailure failure(const domain::AIServiceError& error);
  // A failure the service names itself, such as "IMAGE_UNAVAILABLE".
  static ServiceFailure failure(std::string_view code);
  // An image's file name when it has a path, else "image-<index + 1>" with an extension of its type.
  static std::string imageName(const ai::RecordImage& image, std::int64_t index);
  // The first eight characters of the session's upper-case identifier, for log lines.
  static std::string shortID(const qv::Uuid& session);

 private:
  // Lifecycle (AIAgentLifecycle.cpp).
  concurrency::Async<ServiceOutcome> start(ServiceRequest request);
  concurrency::Async<ServiceOutcome> resume(ServiceRequest request);
  concurrency::Async<ServiceOutcome> takeOver(ServiceRequest request);
  concurrency::Async<ServiceOutcome> stop(ServiceRequest request);
  concurrency::Async<ServiceOutcome> deleteEnded(ServiceRequest request);

  // Answers and decisions (AIAgentDecisions.cpp).
  concurrency::Async<ServiceOutcome> answer(ServiceRequest request);
  concurrency::Async<ServiceOutcome> decide(ServiceRequest request);

  // Transcripts and images (AIAgentTranscripts.cpp).
  concurrency::Async<ServiceOutcome> transcript(ServiceRequest request);
  concurrency::Async<ServiceOutcome> transcriptPage(ServiceRequest request);
  concurrency::Async<ServiceOutcome> transcriptImage(ServiceRequest request);

  // Slash commands and the state stream (AIAgentCommands.cpp).
  concurrency::Async<ServiceOutcome> slashCommands(ServiceRequest request);
  ServiceOutcome subscribeToStates();

  // The lists (AIAgentService.cpp).
  concurrency::Async<ServiceOutcome> listTools();
  concurrency::Async<ServiceOutcome> listSessions();
  concurrency::Async<ServiceOutcome> listArchive();
  concurrency::Async<ServiceOutcome> listTerminalConversations();

  Parts parts_;
  mutable AccessReferences accessReferences_{AccessReferences::serviceCapacity};
};

// One transcript entry in its wire form, with the images of it a device can fetch: each keeps its
// position in the entry's full list; one without inline bytes and outside every workspace is left out.
concurrency::Async<contracts::TranscriptEntryDTO> transcriptEntryDTO(std::shared_ptr<ai::AISessions> sessions,
                                                                     std::shared_ptr<TranscriptImageFiles> imageFiles,
                                                                     qv::Uuid session, domain::TranscriptEntry entry);

}  // namespace qv::agent
