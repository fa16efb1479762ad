// The operation and error-code vocabulary of the journals. Texts are the English source strings.
#include "AgentCore/OperationNaming.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <utility>

namespace qv::agent::OperationNaming {

namespace {

struct NamedOperation {
  std::uint16_t number;
  std::string_view text;
};

constexpr NamedOperation operations[] = {
    {0xFF01, "Device connected"},
    {0xFF02, "Device disconnected"},
    {0xFF03, "Journal turned on"},
    {0xFF04, "Journal turned off"},
    {0xFF05, "Device stated its location"},
    // control
    {0x0001, "Connection greeting"},
    {0x0002, "Connection accepted"},
    {0x0003, "Versions are incompatible"},
    {0x0004, "Connection checked"},
    {0x0005, "Subscribed to events"},
    {0x0006, "Pairing requested"},
    {0x0007, "Pairing code shown"},
    {0x0008, "Pairing confirmed"},
    {0x0009, "Pairing finished"},
    {0x000A, "Watch delegation offered"},
    {0x0010, "Event delivered"},
    {0x0011, "Access revoked"},
    {0x0012, "Rendezvous nodes changed"},
    {0x0013, "Watch delegation revoked"},
    {0x0014, "Activity feed of this computer requested"},
    {0x0015, "Subscribed to the activity feed of this computer"},
    {0x0016, "Switches of this computer changed"},
    {0x0017, "Device gave up its access"},
    {0x0019, "Diagnostic log of this computer requested"},
    {0x001A, "Connection latency measured"},
    // workspace
    {0x0100, "Workspace list requested"},
    {0x0101, "Workspaces changed"},
    // terminal
    {0x0200, "Session list requested"},
    {0x0201, "Terminal session opened"},
    {0x0202, "Attaching to a session"},
    {0x0203, "Input sent to a session"},
    {0x0204, "Session output"},
    {0x0205, "Terminal resized"},
    {0x0206, "Signal sent to the session"},
    {0x0207, "Terminal session closed"},
    {0x0208, "Subscribed to session state"},
    {0x0209, "Command run"},
    {0x020A, "Password prompt changed"},
    {0x020B, "Secret applied in a session"},
    {0x020C, "Message sent to a session"},
    {0x020D, "Link to open sent from a session"},
    // files
    {0x0300, "Directory listed"},
    {0x0301, "File read"},
    {0x0302, "File written"},
    {0x0303, "File or folder created"},
    {0x0304, "Renamed"},
    {0x0305, "Deleted"},
    {0x0306, "Directory put under watch"},
    {0x0307, "Folder changed"},
    {0x0308, "Report on the copy on the device"},
    {0x0309, "File duplicated"},
    {0x030A, "Archive contents listed"},
    {0x030B, "Archive extracted"},
    // transfer
    {0x0310, "Upload to this computer started"},
    {0x0311, "Download from this computer started"},
    {0x0312, "Transfer portion"},
    {0x0313, "Transfer finished"},
    {0x0314, "Transfer cancelled"},
    {0x0315, "Transfer portion acknowledged"},
    {0x0316, "Upload acknowledgements requested"},
    // search
    {0x0400, "Search run"},
    {0x0401, "Search progress"},
    // git
    {0x0500, "Repository status requested"},
    {0x0501, "Differences requested"},
    {0x0502, "Index changed"},
    {0x0503, "Commit created"},
    {0x0504, "Branches requested"},
    {0x0505, "Branch switched"},
    {0x0506, "Branch created"},
    {0x0507, "History requested"},
    {0x0508, "Commit requested"},
    {0x0509, "Sync with the remote"},
    {0x050A, "Stashed changes"},
    {0x050B, "Repository list requested"},
    {0x050C, "Changes discarded"},
    {0x050D, "Commits moved"},
    {0x050E, "Conflict requested"},
    {0x050F, "Conflict resolved"},
    {0x0510, "Revision tree requested"},
    {0x0511, "File read from a revision"},
    {0x0512, "Revision changes requested"},
    {0x0513, "Action on a commit"},
    {0x0514, "Submodules requested"},
    {0x0515, "Large files"},
    {0x0516, "Commit search"},
    {0x0517, "Index changed line by line"},
    {0x0518, "Tags requested"},
    {0x0519, "Tags compared with the server"},
    {0x051A, "Remote addresses requested"},
    // processes
    {0x0600, "Process snapshot requested"},
    {0x0601, "Watching processes"},
    {0x0602, "Signal sent to a process"},
    {0x0603, "Managed processes requested"},
    {0x0604, "Managed process defined"},
    {0x0605, "Managed process: command"},
    {0x0606, "Process logs read"},
    {0x0607, "Subscribed to process state"},
    {0x0608, "Managed process changed"},
    {0x0609, "Managed process removed"},
    // ai (0x0703 and 0x070C have no text of their own)
    {0x0700, "AI tools requested"},
    {0x0701, "AI session list requested"},
    {0x0702, "AI session started"},
    {0x0704, "Answer to the AI session"},
    {0x0705, "Decision on the AI request"},
    {0x0706, "AI session stopped"},
    {0x0707, "Subscribed to AI session state"},
    {0x0708, "AI session archive requested"},
    {0x0709, "AI session resumed"},
    {0x070A, "AI sessions in terminals of this computer requested"},
    {0x070B, "AI session taken over from a terminal of this computer"},
    {0x070D, "AI session transcript read"},
    {0x070E, "Ended AI sessions deleted"},
    {0x070F, "AI tool commands requested"},
    // notifications
    {0x0800, "Notification rules requested"},
    {0x0801, "Notification rules changed"},
    {0x0802, "Notification address registered"},
    {0x0803, "Event history requested"},
    {0x0804, "Screen opened on the device"},
    {0x0805, "Subscribed to notifications"},
    {0x0806, "Lock Screen display registered"},
    {0x0807, "Lock Screen display removed"},
    {0x0808, "Device reported whether it is in use"},
    // continuous delivery
    {0x0901, "Build account entrusted to this computer"},
    {0x0902, "Build account forgotten"},
    {0x0903, "Build watching requested"},
    // local preview
    {0x0A00, "Listening ports requested"},
    {0x0A01, "Port of this computer opened on the device"},
    {0x0A02, "Preview tunnel data"},
    {0x0A03, "Preview tunnel window"},
    {0x0A04, "Preview tunnel half-closed"},
    // databases
    {0x0B00, "Database list requested"},
    {0x0B01, "Database tables requested"},
    {0x0B02, "Database table read"},
    {0x0B03, "Database query run"},
    {0x0B04, "Database value edited"},
    {0x0B05, "Database connections requested"},
    {0x0B06, "Database changed"},
    {0x0B07, "Simulator databases requested"},
    {0x0B08, "Database query exported"},
};

struct KindText {
  std::string_view kind;
  std::uint16_t number;
  std::string_view text;
};

// Each word refines exactly one operation.
constexpr KindText kindTexts[] = {
    {"regular", 0x0303, "File created"},
    {"directory", 0x0303, "Folder created"},
    {"rename", 0x0304, "Renamed"},
    {"extension", 0x0304, "Extension changed"},
    {"move", 0x0304, "Moved"},
    {"trash", 0x0305, "Moved to the Trash"},
    {"trashWithContents", 0x0305, "Moved to the Trash with its contents"},
    {"permanent", 0x0305, "Deleted permanently"},
    {"permanentWithContents", 0x0305, "Deleted permanently with its contents"},
};

struct CodePhrase {
  std::string_view code;
  std::string_view phrase;
};

constexpr CodePhrase codePhrases[] = {
    {"SESSION_NOT_FOUND", "the session is already closed"},
    {"SESSION_ENDED", "the session has ended"},
    {"TOO_MANY_SESSIONS", "too many sessions are open"},
    {"TRANSFER_NOT_FOUND", "the transfer is already over"},
    {"PROCESS_NOT_FOUND", "the process no longer exists"},
    {"MANAGED_NOT_FOUND", "the service no longer exists"},
    {"NOT_FOUND", "not found"},
    {"ROW_NOT_FOUND", "not found"},
    {"COLUMN_NOT_FOUND", "not found"},
    {"OBJECT_NOT_FOUND", "not found"},
    {"STASH_NOT_FOUND", "not found"},
    {"PATH_MISSING_IN_REVISION", "not found"},
    {"OUTSIDE_WORKSPACE", "outside the workspace"},
    {"WORKSPACE_UNAVAILABLE", "the workspace is unavailable"},
    {"ROOT_UNAVAILABLE", "the workspace is unavailable"},
    {"UNKNOWN_WORKSPACE", "no such workspace"},
    {"READ_ONLY_WORKSPACE", "read-only here"},
    {"READ_ONLY", "read-only here"},
    {"PERMISSION_DENIED", "Linux denied access"},
    {"NOT_AUTHORIZED", "the device has no such right"},
    {"NOT_PERMITTED_FOR_DEVICE", "the device has no such right"},
    {"APPROVAL_NOT_PERMITTED_FOR_DEVICE", "the device has no such right"},
    {"BUILD_WATCH_NOT_PERMITTED", "the device has no such right"},
    {"DISABLED_ON_MAC", "turned off on this computer"},
    {"CHANGES_NOT_ALLOWED", "turned off on this computer"},
    {"ACCESS_REVOKED", "the device\u2019s access was revoked"},
    {"EXPORT_NOT_ALLOWED", "files of this folder don\u2019t leave this computer"},
    {"MALFORMED_MESSAGE", "the request was malformed"},
    {"MALFORMED_PATH", "the request was malformed"},
    {"INVALID_REQUEST", "the request was malformed"},
    {"INVALID_SIZE", "the request was malformed"},
    {"INVALID_PORT", "the request was malformed"},
    {"INVALID_DIRECTORY", "the request was malformed"},
    {"INVALID_WORKING_DIRECTORY", "the request was malformed"},
    {"INVALID_PATTERN", "the request was malformed"},
    {"INVALID_REVISION", "the request was malformed"},
    {"EMPTY_PUSH_TOKEN", "the request was malformed"},
    {"EMPTY_TOKEN", "the request was malformed"},
    {"INVALID_AGREEMENT_KEY", "the request was malformed"},
    {"MALFORMED_API_ROOT", "the request was malformed"},
    {"UNSUPPORTED_OPERATION", "this computer does not support it"},
    {"UNSUPPORTED_ACTION", "this computer does not support it"},
    {"UNSUPPORTED_SOURCE", "this computer does not support it"},
    {"UNKNOWN_PROVIDER", "this computer does not support it"},
    {"IO_FAILURE", "a disk error"},
    {"INSUFFICIENT_SPACE", "not enough disk space"},
    {"TOO_LARGE", "too large"},
    {"ROW_TOO_LARGE", "too large"},
    {"FRAME_TOO_LARGE", "too large"},
    {"TOO_MANY_FILES", "too many files"},
    {"ALREADY_EXISTS", "already exists"},
    {"BRANCH_EXISTS", "already exists"},
    {"CONFLICT", "changed in the meantime"},
    {"DIFF_CHANGED", "changed in the meantime"},
    {"REVISION_MISMATCH", "changed in the meantime"},
    {"VALUE_CHANGED", "changed in the meantime"},
    {"DIRECTORY_NOT_EMPTY", "the folder is not empty"},
    {"CANCELLED", "cancelled"},
    {"SIZE_MISMATCH", "the transfer arrived damaged"},
    {"CHECKSUM_MISMATCH", "the transfer arrived damaged"},
    {"NOT_A_REPOSITORY", "not a git repository"},
    {"GIT_UNAVAILABLE", "git is not available on this computer"},
    {"DIRTY_WORKING_TREE", "git refused in this state"},
    {"CONFLICTS_PRESENT", "git refused in this state"},
    {"NOT_IN_CONFLICT", "git refused in this state"},
    {"NOTHING_STAGED", "git refused in this state"},
    {"EMPTY_COMMIT_MESSAGE", "git refused in this state"},
    {"OPERATION_IN_PROGRESS", "git refused in this state"},
    {"NO_OPERATION_IN_PROGRESS", "git refused in this state"},
    {"STASH_CONFLICT", "git refused in this state"},
    {"PARTIAL_STAGING_UNAVAILABLE", "git refused in this state"},
    {"NOT_TEXTUAL", "git refused in this state"},
    {"REMOTE_REJECTED", "the remote refused"},
    {"AUTHENTICATION_REQUIRED", "the remote refused"},
    {"AUTHENTICATION_FAILED", "the remote refused"},
    {"NOT_RUNNING", "not running"},
    {"ALREADY_RUNNING", "already running"},
    {"LAUNCH_FAILED", "could not start"},
    {"SHELL_UNAVAILABLE", "could not start"},
    {"NOT_OWNED_BY_USER", "belongs to another user"},
    {"TOOL_NOT_AVAILABLE", "the AI tool is not installed"},
    {"SESSION_NOT_AWAITING_INPUT", "the question is no longer asked"},
    {"APPROVAL_NO_LONGER_VALID", "the question is no longer asked"},
    {"SECRET_NOT_EXPECTED", "the question is no longer asked"},
    {"CONVERSATION_GONE", "the conversation is gone"},
    {"AGENT_BUSY", "busy, try again"},
    {"DATABASE_BUSY", "busy, try again"},
    {"NOT_A_DATABASE", "the database cannot be read"},
    {"DATABASE_UNREADABLE", "the database cannot be read"},
    {"QUERY_REJECTED", "the database refused the query"},
    {"QUERY_FAILED", "the database refused the query"},
    {"QUERY_TIMEOUT", "the database refused the query"},
    {"EDIT_REJECTED", "the database refused the query"},
    {"CONNECTION_FAILED", "could not connect to the database"},
    {"CONNECTION_NOT_FOUND", "could not connect to the database"},
    {"TLS_FAILED", "could not connect to the database"},
    {"PORT_NOT_LISTENING", "nothing is listening on the port"},
    {"PORT_NOT_ALLOWED", "this port may not be opened"},
    {"TOO_MANY_TUNNELS", "too many tunnels are open"},
    {"LOCATION_REQUIRED", "the device did not state its location"},
    {"DELEGATION_EXPIRED", "the delegation has expired"},
    {"COMMAND_FAILED", "the command failed"},
    {"SIGNAL_FAILED", "the signal was not delivered"},
    {"DEFINITION_NOT_CONFIRMED", "not confirmed on this computer"},
    {"DUPLICATE_OPERATION", "already done"},
    {"RATE_LIMITED", "too many requests"},
    {"REQUEST_TIMEOUT", "took too long"},
    {"TOO_MANY_MARKS", "too many marked commands"},
    {"MARKING_UNAVAILABLE", "this shell cannot mark commands"},
    {"PREVIEW_RESET", "the preview tunnel broke"},
    {"PREVIEW_WINDOW_EXCEEDED", "the preview tunnel broke"},
    {"KEYCHAIN_FAILURE", "the secret store refused"},
    {"INTERNAL_ERROR", "this computer could not do it"},
    {"UNAVAILABLE", "this computer could not do it"},
};

}  // namespace

std::optional<std::string_view> text(wire::MessageType type) {
  for (const auto& operation : operations)
    if (operation.number == type.rawValue) return operation.text;
  return std::nullopt;
}

std::string title(wire::MessageType type) {
  if (auto known = text(type)) return std::string(*known);
  return fmt::format("Operation 0x{:04X}", type.rawValue);
}

std::string title(wire::MessageType type, const std::optional<std::string>& kind) {
  if (!kind) return title(type);
  if (type == wire::MessageType::startDownload) {
    if (*kind == "preview") return "File opened on the device";
    if (*kind == "offline") return "File is being kept on the device";
    return title(type);
  }
  for (const auto& refined : kindTexts)
    if (refined.kind == *kind && refined.number == type.rawValue) return std::string(refined.text);
  return title(type);
}

std::optional<std::string_view> phrase(std::string_view code) {
  for (const auto& entry : codePhrases)
    if (entry.code == code) return entry.phrase;
  return std::nullopt;
}

std::string reason(std::string_view code) {
  if (auto known = phrase(code)) return std::string(*known);
  return "this computer could not do it";
}

}  // namespace qv::agent::OperationNaming
