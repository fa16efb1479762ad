// Logs give a domain failure's case index as its code: the case order of each failure is pinned here,
// so that reordering cases cannot silently change the codes in logs.
#include <gtest/gtest.h>

#include "domain/AIServiceError.h"
#include "domain/ConnectionFailure.h"
#include "domain/DomainFailure.h"
#include "domain/FileServiceError.h"
#include "domain/GitServiceError.h"
#include "domain/ProcessSnapshot.h"
#include "domain/SearchError.h"
#include "domain/TerminalError.h"
#include "domain/Workspace.h"
#include "support/CaseNames.h"

namespace qv::domain {
namespace {

TEST(ErrorCodes, CaseOrderOfEveryLoggedFailureIsPinned) {
  test::expectCaseOrders({
      {"ConnectionFailure", test::caseNames<ConnectionFailure>(),
       {"agentOffline", "agentAsleep", "serversUnreachable", "agentAbsent", "noNetwork", "accessRevoked",
        "incompatibleProtocol", "authenticationFailed", "relayDisallowed", "agentBusy", "locationRequired"}},
      {"LaunchFailureReason", test::caseNames<LaunchFailureReason>(),
       {"executableNotFound", "permissionDenied", "workingDirectoryUnavailable", "resourceLimit", "systemError"}},
      {"ProcessError", test::caseNames<ProcessError>(),
       {"processNotFound", "notOwnedByUser", "managedNotFound", "alreadyRunning", "notRunning", "launchFailed",
        "signalFailed", "definitionNotConfirmed", "invalidWorkingDirectory", "unavailable"}},
      {"WorkspaceError", test::caseNames<WorkspaceError>(),
       {"unknownWorkspace", "outsideWorkspace", "readOnly", "malformedPath", "rootUnavailable"}},
      {"DomainFailure", test::caseNames<DomainFailure>(),
       {"workspace", "file", "transfer", "search", "git", "terminal", "ai", "connection", "disabledOnMac"}},
      {"FileServiceError", test::caseNames<FileServiceError>(),
       {"notFound", "permissionDenied", "outsideWorkspace", "readOnlyWorkspace", "workspaceUnavailable",
        "revisionMismatch", "tooLarge", "notTextual", "alreadyExists", "directoryNotEmpty", "insufficientSpace",
        "notAnArchive", "archiveEncrypted", "archiveDamaged", "ioFailure"}},
      {"TransferError", test::caseNames<TransferError>(),
       {"transferNotFound", "checksumMismatch", "sizeMismatch", "insufficientSpace", "outsideWorkspace", "cancelled",
        "ioFailure", "notFound", "permissionDenied", "workspaceUnavailable", "notAnArchive", "archiveEncrypted",
        "archiveDamaged", "tooLarge"}},
      {"SearchError", test::caseNames<SearchError>(), {"invalidPattern", "outsideWorkspace", "tooManyFiles"}},
      {"GitServiceError", test::caseNames<GitServiceError>(),
       {"notARepository", "outsideWorkspace", "readOnlyPath", "dirtyWorkingTree", "emptyCommitMessage",
        "nothingStaged", "conflictsPresent", "operationInProgress", "noOperationInProgress", "notInConflict",
        "fileTooLarge", "invalidRequest", "unsupportedAction", "branchExists", "invalidRevision",
        "pathMissingInRevision", "authenticationRequired", "remoteRejected", "stashConflict", "stashNotFound",
        "diffChanged", "partialStagingUnavailable", "toolUnavailable", "commandFailed"}},
      {"TerminalError", test::caseNames<TerminalError>(),
       {"sessionNotFound", "sessionEnded", "tooManySessions", "invalidSize", "shellUnavailable",
        "workspaceUnavailable", "invalidDirectory", "markingUnavailable", "tooManyMarks", "secretNotExpected",
        "ioFailure"}},
      {"AIServiceError", test::caseNames<AIServiceError>(),
       {"toolNotAvailable", "sessionNotFound", "sessionNotAwaitingInput", "approvalNoLongerValid",
        "approvalNotPermittedForDevice", "launchFailed", "tooManySessions", "conversationGone", "toolDidNotStop"}},
  });

  // The code in a log line is that index, for the failure itself and for the area failure it wraps.
  const auto info = errorInfo(DomainFailure{DomainFailureCase::connection{ConnectionFailureCase::locationRequired{}}});
  EXPECT_EQ(info.code, 7);
  EXPECT_EQ(info.underlying, "ConnectionFailure (connection) 10");
}

}  // namespace
}  // namespace qv::domain
