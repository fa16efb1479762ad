// What file, search and transfer requests touched, peeked from their payloads for the access journal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AgentCore/journal/AccessRecord.h"
#include "AgentCore/journal/AccessReferences.h"
#include "core/Enum.h"
#include "core/Uuid.h"

namespace qv::contracts {
struct FileDispositionRequest;
}

namespace qv::agent {

// What a file operation did; the raw texts are stored as subjects' kinds. The first two equal the wire's
// node kinds, so a creation request's kind reads back as one of them.
QV_ENUM_RAW(FileOperationKind, (createdFile, "regular"), (createdFolder, "directory"), (renamed, "rename"),
            (extensionChanged, "extension"), (moved, "move"), (trashed, "trash"),
            (trashedWithContents, "trashWithContents"), (deletedPermanently, "permanent"),
            (deletedPermanentlyWithContents, "permanentWithContents"))

// A move to another folder, a change of extension only, or a rename; none when either path has no
// components. Empty components ("a//b", "/a/b/") do not count.
std::optional<FileOperationKind> fileOperationKindOfMove(const std::optional<std::string>& from,
                                                         const std::optional<std::string>& to);

// What the derivations read of a request: a binary payload is never parsed.
struct PeekedRequest {
  MessageType messageType;
  std::span<const std::uint8_t> payload;
  bool isBinary = false;
};

// What they read of the service's answer: the payload of a plain response; none for a stream, a
// failure, an acceptance or an unsupported answer.
using PeekedResponse = std::optional<std::span<const std::uint8_t>>;

// Each derivation decodes only the keys that name its subject. A binary payload, a payload that is not
// a JSON object, a mistyped key or a malformed identifier gives no subject and no error; a payload
// without any of the keys gives an empty subject, which the journal stores as none. Pure functions,
// safe on any thread.
namespace AccessSubjects {

std::optional<AccessSubject> file(const PeekedRequest& request);
// After the answer: a duplicate names its copy as "→ " and the copy's path.
std::optional<AccessSubject> file(const PeekedRequest& request, const PeekedResponse& response);
std::optional<AccessSubject> search(const PeekedRequest& request);
// A request that names only a transfer gets its reference; one that names a path is its own description.
std::optional<AccessSubject> transfer(const PeekedRequest& request);
// The transfer service's answers: the request's subject completed from the transfers it started, and
// after an answer that started one, that transfer remembered with its workspace and path.
std::optional<AccessSubject> transfer(const PeekedRequest& request, const AccessReferences& references);
std::optional<AccessSubject> transfer(const PeekedRequest& request, const PeekedResponse& response,
                                      AccessReferences& references);
// The transfer a start answer announces.
std::optional<Uuid> startedTransfer(const PeekedResponse& response);
// Terminal requests: the workspace, the folder, the command and the session they name.
std::optional<AccessSubject> terminal(const PeekedRequest& request);
// The sessions an open or list answer shows, each with its workspace: (session, workspace).
std::vector<std::pair<Uuid, Uuid>> announcedTerminalSessions(const PeekedResponse& response, MessageType type);
// A device's report on its copy of a file.
AccessSubject disposition(const contracts::FileDispositionRequest& report);
// Git requests: the workspace, the file or else the repository folder, and the branch, message, staged
// paths or commit the request names.
std::optional<AccessSubject> git(const PeekedRequest& request);
// Process requests: the pid, the workspace of a definition, the name, command, signal and action joined,
// and the managed process as the reference.
std::optional<AccessSubject> process(const PeekedRequest& request);
// The managed processes a list or a one-process answer shows: each with its workspace and name.
std::vector<std::pair<Uuid, AccessSubject>> announcedProcesses(const PeekedResponse& response);
// AI requests: the workspace, the folder, the first of the tool, the host and the decision (even an
// empty one), and the session as the reference.
std::optional<AccessSubject> ai(const PeekedRequest& request);
// The AI sessions a list or a one-session answer shows: each with its workspace and its tool's name.
std::vector<std::pair<Uuid, AccessSubject>> announcedAISessions(const PeekedResponse& response);
// Notification requests: the subject key a screen report names, even empty, as the detail.
std::optional<AccessSubject> notification(const PeekedRequest& request);

}  // namespace AccessSubjects

}  // namespace qv::agent
