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
      {"invalidProof", "The code did not fit. The device may have entered a code from another computer."},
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

TEST(ShellTexts, PermissionStatesSayWhatTheAgentChecksAndOfferACheckWhereOneHelps) {
  using enum HostPermission;
  using Status = HostPermissionStatus;
  struct Case {
    HostPermission permission;
    Status status;
    std::optional<HostPermission> requesting;
    PermissionStateLabel label;
    PermissionControl control;
    bool needsOwner;
  };
  const Case cases[] = {
      {localNetwork, Status::notAsked, std::nullopt, {"Not checked yet", "circle.dashed"}, PermissionControl::checkAgain,
       false},
      {localNetwork, Status::granted, std::nullopt, {"The discovery service answers", "checkmark.circle.fill"},
       PermissionControl::none, false},
      {localNetwork, Status::denied, downloads, {"The discovery service refuses", "xmark.circle"},
       PermissionControl::checkAgain, true},
      {localNetwork, Status::unknown, std::nullopt,
       {"The discovery service does not answer", "exclamationmark.circle"}, PermissionControl::checkAgain, true},
      {localNetwork, Status::unknown, localNetwork,
       {"The discovery service does not answer", "exclamationmark.circle"}, PermissionControl::progress, true},
      {documents, Status::granted, std::nullopt, {"Readable", "checkmark.circle.fill"}, PermissionControl::none, false},
      {desktop, Status::denied, std::nullopt, {"Not readable", "xmark.circle"}, PermissionControl::checkAgain, true},
      {downloads, Status::unknown, std::nullopt, {"No such folder", "questionmark.circle"}, PermissionControl::none,
       false},
      {downloads, Status::granted, downloads, {"Readable", "checkmark.circle.fill"}, PermissionControl::progress, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(permissionTitle(c.permission) + " " + std::to_string(static_cast<int>(c.status)));
    EXPECT_EQ(permissionStateLabel(c.permission, c.status), c.label);
    EXPECT_EQ(permissionControl(c.permission, c.status, c.requesting), c.control);
    EXPECT_EQ(needsOwner(c.permission, c.status), c.needsOwner);
  }

  HostPermissionsView view;
  for (auto permission : shownHostPermissions) view.statuses.emplace_back(permission, Status::granted);
  view.statuses.emplace_back(fullDiskAccess, Status::denied);
  EXPECT_FALSE(needsOwner(view)) << "a permission without a row asks nothing";
  view.statuses[2].second = Status::denied;
  EXPECT_TRUE(needsOwner(view));
}

}  // namespace
}  // namespace qv::app
