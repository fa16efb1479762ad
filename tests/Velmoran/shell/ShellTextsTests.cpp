// The texts the shell derives from snapshots: countdown, outcomes, device and pairing lines, and the
// permission rows' states and controls.
#include <gtest/gtest.h>

#include "Velmoran/shell/ShellTexts.h"

namespace qv::app {
namespace {

using std::chrono::milliseconds;

TEST(ShellTexts, CountdownTruncatesTowardZeroAndWritesMinutesAndSeconds) {
  const Timestamp now = timestampFromMicroseconds(1'700'000'000'000'000);
  struct Case {
    milliseconds left;
    std::string text;
    bool expired;
  };
  const Case cases[] = {
      {milliseconds(179'000), "Valid for another 2 min 59 s", false},
      {milliseconds(179'900), "Valid for another 2 min 59 s", false},
      {milliseconds(120'000), "Valid for another 2 min", false},
      {milliseconds(60'000), "Valid for another 1 min", false},
      {milliseconds(59'000), "Valid for another 59 s", false},
      {milliseconds(45'000), "Valid for another 45 s", false},
      {milliseconds(1'000), "Valid for another 1 s", false},
      {milliseconds(600), "The code expired, refreshing\u2026", true},
      {milliseconds(0), "The code expired, refreshing\u2026", true},
      {milliseconds(-1'500), "The code expired, refreshing\u2026", true},
  };
  for (const auto& c : cases) {
    auto line = countdownLine(now + c.left, now);
    ASSERT_TRUE(line) << c.left.count();
    EXPECT_EQ(line->text, c.text) << c.left.count();
    EXPECT_EQ(line->expired, c.expired) << c.left.count();
  }
  EXPECT_FALSE(countdownLine(std::nullopt, now)) << "no expiry, no countdown";
}

TEST(ShellTexts, EveryPairingFailureHasItsOutcomeText) {
  const std::pair<std::string, std::string> cases[] = {
      {"invalidProof", "The code did not fit. The device may have entered a code from another Mac."},
      {"invitationExpired", "The code expired. Create a new one and try again."},
      {"invitationAlreadyUsed", "The code was already used. One code pairs one device."},
      {"fingerprintMismatch",
       "The words on the screens differ. This may mean an impersonation attempt \u2014 pair again on a different "
       "network."},
      {"rejectedByUser", "Pairing was cancelled."},
      {"confirmationTimeout", "The confirmation never came. Create the code again."},
      {"noPairingInProgress", "Pairing was interrupted. Create the code again."},
  };
  for (const auto& [failure, text] : cases) EXPECT_EQ(pairingOutcomeText(failure), text) << failure;
}

TEST(ShellTexts, DeviceLineAndMenuPairingLine) {
  EXPECT_EQ(deviceLine(0, 3), "No devices connected");
  EXPECT_EQ(deviceLine(1, 1), "1 device \u00b7 1 session");
  EXPECT_EQ(deviceLine(2, 5), "2 devices \u00b7 5 sessions");

  PairingView pairing;
  EXPECT_EQ(menuPairingLine(pairing), (MenuPairingLine{"The code is made on demand and works once", ""}));
  pairing.invitationCode = "quorvantel1:abc";
  EXPECT_EQ(menuPairingLine(pairing), (MenuPairingLine{"The code is shown in the pairing window", ""}));
  pairing.step = PairingStep::awaitingConfirmation;
  pairing.clientName = "Anna's phone";
  EXPECT_EQ(menuPairingLine(pairing),
            (MenuPairingLine{"\u201cAnna's phone\u201d is waiting for the words to be checked", "exclamationmark.bubble"}));
  pairing.step = PairingStep::paired;
  EXPECT_EQ(menuPairingLine(pairing), (MenuPairingLine{"The device is paired", "checkmark.seal"}));
  pairing.step = PairingStep::failed;
  pairing.failure = "confirmationTimeout";
  EXPECT_EQ(menuPairingLine(pairing),
            (MenuPairingLine{"The confirmation never came. Create the code again.", "xmark.seal"}));
}

TEST(ShellTexts, PermissionControlsAndStates) {
  using enum HostPermission;
  using Status = HostPermissionStatus;
  struct Case {
    HostPermission permission;
    Status status;
    std::optional<HostPermission> requesting;
    PermissionControl control;
  };
  const Case cases[] = {
      {documents, Status::notAsked, std::nullopt, PermissionControl::allow},
      {localNetwork, Status::notAsked, downloads, PermissionControl::allow},
      {documents, Status::notAsked, documents, PermissionControl::progress},
      {fullDiskAccess, Status::notAsked, std::nullopt, PermissionControl::openSettings},
      {fullDiskAccess, Status::notAsked, fullDiskAccess, PermissionControl::progress},
      {desktop, Status::granted, std::nullopt, PermissionControl::openSettings},
      {desktop, Status::denied, std::nullopt, PermissionControl::openSettings},
      {downloads, Status::unknown, std::nullopt, PermissionControl::openSettings},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permissionControl(c.permission, c.status, c.requesting), c.control) << permissionTitle(c.permission);
  }
  EXPECT_EQ(permissionStateLabel(Status::unknown),
            (PermissionStateLabel{"Asked \u2014 the answer shows in System Settings", "questionmark.circle"}));
  EXPECT_EQ(permissionStateLabel(Status::notAsked), (PermissionStateLabel{"Not asked yet", "circle.dashed"}));
  EXPECT_EQ(permissionStateLabel(Status::granted), (PermissionStateLabel{"Allowed", "checkmark.circle.fill"}));
  EXPECT_EQ(permissionStateLabel(Status::denied), (PermissionStateLabel{"Not allowed", "xmark.circle"}));
}

}  // namespace
}  // namespace qv::app
