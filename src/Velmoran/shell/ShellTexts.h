// The texts the shell derives from a snapshot: the pairing outcome, the code's countdown, the device
// line and the pairing line of the menu, and the permission rows' titles and states.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Velmoran/model/AgentSnapshot.h"
#include "core/Time.h"

namespace qv::app {

// What the owner reads after a pairing failed with the failure of that name ("invalidProof", ...).
std::string pairingOutcomeText(std::string_view failure);

// A whole number of seconds in minutes and seconds, zero units left out: "2 min 59 s", "2 min", "45 s".
std::string remainingTimeText(std::int64_t seconds);

struct CountdownLine {
  std::string text;
  // The code no longer works.
  bool expired = false;
  friend bool operator==(const CountdownLine&, const CountdownLine&) = default;
};
// None without an expiry. The remaining time is truncated toward zero: below one second the code counts
// as expired.
std::optional<CountdownLine> countdownLine(std::optional<Timestamp> expiresAt, Timestamp now);

// "No devices connected", or "2 devices · 3 sessions".
std::string deviceLine(std::int64_t connectedClients, std::int64_t activeSessions);

// The line under "Pair a device" in the menu, and the symbol in front of it (none for plain text).
struct MenuPairingLine {
  std::string text;
  std::string symbol;
  friend bool operator==(const MenuPairingLine&, const MenuPairingLine&) = default;
};
MenuPairingLine menuPairingLine(const PairingView& pairing);

// The permissions that mean something on this computer, in the order the rows show them. Full Disk
// Access has no counterpart here: its row is left out rather than shown as granted.
inline constexpr HostPermission shownHostPermissions[] = {HostPermission::localNetwork, HostPermission::documents,
                                                          HostPermission::desktop, HostPermission::downloads};

// The permission's title and symbol in the permission rows.
std::string permissionTitle(HostPermission permission);
std::string permissionSymbol(HostPermission permission);

// The state label of a permission's status, in the words of what the agent checks for it: whether the
// local discovery service answers a browse, whether a folder can be read.
struct PermissionStateLabel {
  std::string text;
  std::string symbol;
  friend bool operator==(const PermissionStateLabel&, const PermissionStateLabel&) = default;
};
PermissionStateLabel permissionStateLabel(HostPermission permission, HostPermissionStatus status);

// The action a permission row offers: a progress indicator while it is being checked, "Check again" while
// it was never checked or needs the owner, else none (nothing on this computer grants it by a click).
enum class PermissionControl { progress, checkAgain, none };
PermissionControl permissionControl(HostPermission permission, HostPermissionStatus status,
                                    std::optional<HostPermission> requesting);

// Whether the state asks something of the owner: a folder that cannot be read, or a local network on
// which the discovery service refuses or does not answer. A missing folder asks nothing.
bool needsOwner(HostPermission permission, HostPermissionStatus status);
// Whether any row of the view asks something of the owner.
bool needsOwner(const HostPermissionsView& view);

// The permission's status in the view; notAsked when the view holds none.
HostPermissionStatus permissionStatus(const HostPermissionsView& view, HostPermission permission);

}  // namespace qv::app
