// Texts of the menu and the windows.
#include "Velmoran/shell/ShellTexts.h"

#include <fmt/format.h>

#include <chrono>

namespace qv::app {

std::string pairingOutcomeText(std::string_view failure) {
  if (failure == "invalidProof") return "The code did not fit. The device may have entered a code from another computer.";
  if (failure == "invitationExpired") return "The code expired. Create a new one and try again.";
  if (failure == "invitationAlreadyUsed") return "The code was already used. One code pairs one device.";
  if (failure == "fingerprintMismatch") {
    return "The words on the screens differ. This may mean an impersonation attempt \u2014 pair again on a "
           "different network.";
  }
  if (failure == "rejectedByUser") return "Pairing was cancelled.";
  if (failure == "confirmationTimeout") return "The confirmation never came. Create the code again.";
  return "Pairing was interrupted. Create the code again.";
}

std::string remainingTimeText(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t minutes = seconds / 60;
  const std::int64_t rest = seconds % 60;
  if (minutes == 0) return fmt::format("{} s", rest);
  if (rest == 0) return fmt::format("{} min", minutes);
  return fmt::format("{} min {} s", minutes, rest);
}

std::optional<CountdownLine> countdownLine(std::optional<Timestamp> expiresAt, Timestamp now) {
  if (!expiresAt) return std::nullopt;
  // duration_cast truncates toward zero, also for a code that expired a fraction of a second ago.
  const auto remaining = std::chrono::duration_cast<std::chrono::seconds>(*expiresAt - now).count();
  if (remaining < 1) return CountdownLine{"The code expired, refreshing\u2026", true};
  return CountdownLine{"Valid for another " + remainingTimeText(remaining), false};
}

std::string deviceLine(std::int64_t connectedClients, std::int64_t activeSessions) {
  if (connectedClients < 1) return "No devices connected";
  return fmt::format("{} {} \u00b7 {} {}", connectedClients, connectedClients == 1 ? "device" : "devices", activeSessions,
                     activeSessions == 1 ? "session" : "sessions");
}

MenuPairingLine menuPairingLine(const PairingView& pairing) {
  switch (pairing.step) {
    case PairingStep::awaitingConfirmation:
      return {"\u201c" + pairing.clientName + "\u201d is waiting for the words to be checked", "exclamationmark.bubble"};
    case PairingStep::paired:
      return {"The device is paired", "checkmark.seal"};
    case PairingStep::failed:
      return {pairingOutcomeText(pairing.failure.value_or("")), "xmark.seal"};
    case PairingStep::idle:
      break;
  }
  if (pairing.invitationCode) return {"The code is shown in the pairing window", ""};
  return {"The code is made on demand and works once", ""};
}

std::string permissionTitle(HostPermission permission) {
  switch (permission) {
    case HostPermission::localNetwork: return "Local network";
    case HostPermission::documents: return "Documents folder";
    case HostPermission::desktop: return "Desktop folder";
    case HostPermission::downloads: return "Downloads folder";
    case HostPermission::fullDiskAccess: return "Full Disk Access";
  }
  return {};
}

std::string permissionSymbol(HostPermission permission) {
  switch (permission) {
    case HostPermission::localNetwork: return "network";
    case HostPermission::documents: return "doc.text";
    case HostPermission::desktop: return "menubar.dock.rectangle";
    case HostPermission::downloads: return "arrow.down.circle";
    case HostPermission::fullDiskAccess: return "externaldrive";
  }
  return {};
}

PermissionStateLabel permissionStateLabel(HostPermission permission, HostPermissionStatus status) {
  if (status == HostPermissionStatus::notAsked) return {"Not checked yet", "circle.dashed"};
  if (permission == HostPermission::localNetwork) {
    switch (status) {
      case HostPermissionStatus::granted: return {"The discovery service answers", "checkmark.circle.fill"};
      case HostPermissionStatus::denied: return {"The discovery service refuses", "xmark.circle"};
      default: return {"The discovery service does not answer", "exclamationmark.circle"};
    }
  }
  switch (status) {
    case HostPermissionStatus::granted: return {"Readable", "checkmark.circle.fill"};
    case HostPermissionStatus::denied: return {"Not readable", "xmark.circle"};
    default: return {"No such folder", "questionmark.circle"};
  }
}

PermissionControl permissionControl(HostPermission permission, HostPermissionStatus status,
                                    std::optional<HostPermission> requesting) {
  if (requesting == permission) return PermissionControl::progress;
  const bool open = status == HostPermissionStatus::notAsked || needsOwner(permission, status);
  return open ? PermissionControl::checkAgain : PermissionControl::none;
}

bool needsOwner(HostPermission permission, HostPermissionStatus status) {
  if (status == HostPermissionStatus::denied) return true;
  return permission == HostPermission::localNetwork && status == HostPermissionStatus::unknown;
}

bool needsOwner(const HostPermissionsView& view) {
  for (auto permission : shownHostPermissions) {
    if (needsOwner(permission, permissionStatus(view, permission))) return true;
  }
  return false;
}

HostPermissionStatus permissionStatus(const HostPermissionsView& view, HostPermission permission) {
  for (const auto& [shown, status] : view.statuses) {
    if (shown == permission) return status;
  }
  return HostPermissionStatus::notAsked;
}

}  // namespace qv::app
