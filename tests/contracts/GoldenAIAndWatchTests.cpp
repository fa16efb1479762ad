// The golden wire texts of AI sessions and tools, build watching and presence:
// each canonical text reads and writes back byte for byte, each lenient text reads as its canonical
// twin, and each refused text fails at its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/AIRequestContracts.h"
#include "contracts/AISessionContracts.h"
#include "contracts/AIToolContracts.h"
#include "contracts/AITranscriptContracts.h"
#include "contracts/BuildWatchContracts.h"
#include "contracts/ClientPresence.h"

namespace qv::contracts {
namespace {

QV_GOLDEN(ai, AISessionDTO)
QV_GOLDEN(ai, AISessionStateEvent)
QV_GOLDEN(ai, AvailableToolsResponse)
QV_GOLDEN(ai, ContinueTerminalConversationRequest)
QV_GOLDEN(ai, DecideRequest)
QV_GOLDEN(ai, DeleteAISessionsRequest)
QV_GOLDEN(ai, DeleteAISessionsResponse)
QV_GOLDEN(ai, ListAISessionsResponse)
QV_GOLDEN(ai, ListArchivedSessionsResponse)
QV_GOLDEN(ai, ListTerminalConversationsResponse)
QV_GOLDEN(ai, RespondRequest)
QV_GOLDEN(ai, ResumeAISessionRequest)
QV_GOLDEN(ai, SlashCommandDTO)
QV_GOLDEN(ai, SlashCommandsRequest)
QV_GOLDEN(ai, SlashCommandsResponse)
QV_GOLDEN(ai, StartAISessionRequest)
QV_GOLDEN(ai, StopAISessionRequest)
QV_GOLDEN(ai, TerminalConversationDTO)
QV_GOLDEN(ai, TranscriptRequest)
QV_GOLDEN(ai, AISessionStateDTO)
QV_GOLDEN(ai, ApprovalDecisionDTO)
QV_GOLDEN(ai, BackgroundTaskDTO)
QV_GOLDEN(ai, FileChangeDTO)
QV_GOLDEN(ai, ProductNoticeDTO)
QV_GOLDEN(ai, ToolQuestionFormDTO)
QV_GOLDEN(ai, TranscriptImageDTO)
QV_GOLDEN(ai, TranscriptImageRequest)
QV_GOLDEN(ai, TranscriptImageResponse)
QV_GOLDEN(ai, AIToolCapabilitiesDTO)
QV_GOLDEN(ai, AIToolDTO)
QV_GOLDEN(ai, ApprovalRequestDTO)
QV_GOLDEN(ai, DetectionConfidenceDTO)
QV_GOLDEN(ai, ProposedActionDTO)
QV_GOLDEN(ai, SupportTierDTO)
QV_GOLDEN(ai, TranscriptEntryDTO)
QV_GOLDEN(buildwatch, TrustBuildAccountRequest)
QV_GOLDEN(buildwatch, WatchedPipelineDTO)
QV_GOLDEN(presence, ClientPresenceRequest)

}  // namespace
}  // namespace qv::contracts
