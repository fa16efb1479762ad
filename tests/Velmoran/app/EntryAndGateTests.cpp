// The program's role and front-end choice, the listener's key gate and the terminal QR code.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "SecurityKit/DeviceKeyPair.h"
#include "SecurityKit/Pairing.h"
#include "Velmoran/app/ApplicationEntry.h"
#include "Velmoran/app/HeadlessFront.h"
#include "Velmoran/app/PeerKeyGate.h"
#include "Velmoran/app/SessionHolderSteps.h"
#include "Velmoran/app/TerminalQr.h"
#include "support/TemporaryFolder.h"

namespace qv::app {
namespace {

TEST(ApplicationEntry, OnlyTheFirstSessionHolderFlagWithAPathBehindItCounts) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> socket;
  };
  const std::vector<Case> cases{
      {{"/bin/agent", "--session-holder", "/run/holder.sock"}, "/run/holder.sock"},
      {{"/bin/agent", "--session-holder"}, std::nullopt},
      {{"/bin/agent", "--session-holder", "/a", "--session-holder", "/b"}, "/a"},
      {{"/bin/agent", "--Session-Holder", "/a"}, std::nullopt},
      {{"/bin/agent", "--headless"}, std::nullopt},
      // The program path is compared like any other element.
      {{"--session-holder", "/p"}, "/p"},
  };
  for (const auto& test : cases) EXPECT_EQ(sessionHolderSocket(test.arguments), test.socket) << test.arguments.size();
}

TEST(ApplicationEntry, TheHolderRunsInItsOwnProgramBesideTheAgentsWhenThatCanRun) {
  test::TemporaryFolder folder;
  const auto agent = (folder.path() / "quorvantel-agent").string();
  const auto holder = folder.path() / "quorvantel-session-holder";
  std::ofstream(agent).put('\n');
  EXPECT_EQ(SessionHolderStep::holderProgramBeside(agent), agent) << "no holder program";
  std::filesystem::create_directory(holder);
  EXPECT_EQ(SessionHolderStep::holderProgramBeside(agent), agent) << "a folder of that name";
  std::filesystem::remove(holder);
  std::ofstream(holder).put('\n');
  std::filesystem::permissions(holder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(SessionHolderStep::holderProgramBeside(agent), agent) << "a holder that may not be run";
  std::filesystem::permissions(holder, std::filesystem::perms::owner_all);
  EXPECT_EQ(SessionHolderStep::holderProgramBeside(agent), holder.string());
}

TEST(ApplicationEntry, HeadlessWithoutADisplayOrWhenAskedFor) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool display;
  };
  const std::vector<Case> cases{
      {{}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {{{"DISPLAY", ""}}, false},
  };
  for (const auto& test : cases) {
    auto environment = [&test](std::string_view name) -> std::optional<std::string> {
      auto found = test.environment.find(std::string(name));
      if (found == test.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(hasDisplay(environment), test.display);
  }
  const std::vector<std::string> arguments{"/bin/agent", "--pair", "--headless"};
  const auto options = launchOptions(arguments);
  EXPECT_TRUE(options.headless);
  EXPECT_TRUE(options.pair);
}

security::TrustedDevice deviceWithKey(std::uint8_t fill, bool revoked) {
  security::TrustedDevice device;
  device.signingPublicKey = qv::Bytes(std::vector<std::uint8_t>(65, fill));
  device.id = security::deviceID(device.signingPublicKey.span());
  device.isRevoked = revoked;
  return device;
}

TEST(PeerKeyGate, AdmitsTrustedKeysAndAnyKeyOnlyWhileAnInvitationIsOut) {
  Timestamp now = timestampFromMicroseconds(1'000'000);
  auto issuer = std::make_shared<security::PairingInvitationIssuer>(std::chrono::seconds(180), [&now] { return now; });
  PeerKeyGate gate;
  gate.setPairingOpen([issuer] { return issuer->pendingCount() > 0; });
  const auto trusted = deviceWithKey(1, false);
  const auto revoked = deviceWithKey(2, true);
  const auto stranger = deviceWithKey(3, false);
  gate.trustedDevicesChanged({trusted, revoked});
  EXPECT_TRUE(gate.admits(trusted.signingPublicKey.span()));
  EXPECT_FALSE(gate.admits(revoked.signingPublicKey.span()));
  EXPECT_FALSE(gate.admits(stranger.signingPublicKey.span()));

  const qv::Bytes key(std::vector<std::uint8_t>(65, 9));
  auto invitation = issuer->issue(key, key, "127.0.0.1:1", domain::RendezvousEndpoints::empty);
  EXPECT_TRUE(gate.admits(stranger.signingPublicKey.span()));
  EXPECT_TRUE(gate.admits(revoked.signingPublicKey.span())) << "a revoked device may pair again";
  now = invitation.expiresAt;
  EXPECT_FALSE(gate.admits(stranger.signingPublicKey.span())) << "the expiry itself is outside the window";
}

// Saves fail while `failing` is set.
class FlakyStorage final : public security::TrustStorage {
 public:
  std::expected<std::vector<security::TrustedDevice>, security::TrustStorageFailure> load() override { return devices; }
  std::expected<void, security::TrustStorageFailure> save(const std::vector<security::TrustedDevice>& list) override {
    if (failing) return std::unexpected(security::TrustStorageFailure::keychain(-36));
    devices = list;
    return {};
  }
  std::vector<security::TrustedDevice> devices;
  bool failing = false;
};

TEST(PeerKeyGate, FollowsWhatTheTrustStoreLoadsAndSavesButNotAFailedSave) {
  auto gate = std::make_shared<PeerKeyGate>();
  auto flaky = std::make_shared<FlakyStorage>();
  const auto device = deviceWithKey(7, false);
  flaky->devices = {device};
  security::TrustStore store(std::make_shared<GatedTrustStorage>(flaky, gate), [] { return Timestamp{}; });
  ASSERT_TRUE(store.loadIfNeeded());
  EXPECT_TRUE(gate->admits(device.signingPublicKey.span()));

  flaky->failing = true;
  EXPECT_FALSE(store.revoke(device.id));
  EXPECT_TRUE(gate->admits(device.signingPublicKey.span())) << "what is stored still trusts it";
  // The revocation stays in memory and goes out with the next save.
  flaky->failing = false;
  ASSERT_TRUE(store.rename(device.id, "Phone"));
  EXPECT_FALSE(gate->admits(device.signingPublicKey.span()));
}

TEST(TerminalQr, AnInvitationSizedTextScansBackFromTheMatrix) {
  std::string text = "quorvantel1:";
  for (int index = 0; text.size() < 700; ++index) text += static_cast<char>('A' + index % 26);
  auto matrix = qrMatrix(text);
  ASSERT_TRUE(matrix);
  EXPECT_GT(matrix->size, 77) << "a large version holds it";
  test::TemporaryFolder folder;
  const auto image = folder.path() / "code.pbm";
  std::ofstream(image) << portableBitmap(*matrix);
  const std::string command = "zbarimg --quiet --raw '" + image.string() + "' 2>/dev/null";
  std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
  ASSERT_TRUE(pipe);
  std::string decoded;
  char buffer[512];
  while (auto read = std::fread(buffer, 1, sizeof buffer, pipe.get())) decoded.append(buffer, read);
  while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
  EXPECT_EQ(decoded, text);

  const auto drawing = terminalDrawing(*matrix);
  const auto lines = std::count(drawing.begin(), drawing.end(), '\n');
  EXPECT_EQ(lines, (matrix->size + 4 + 1) / 2) << "two module rows per line, with the quiet zone";
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

TEST(HeadlessFront, PrintsOnlyTheRecentEventsThatAreNew) {
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> now;
    std::vector<std::string> fresh;
  };
  std::vector<std::string> full;
  for (int index = 20; index >= 1; --index) full.push_back("line " + std::to_string(index));
  std::vector<std::string> shifted{"line 21"};
  shifted.insert(shifted.end(), full.begin(), full.end() - 1);
  const std::vector<Case> cases{
      {{}, {"b", "a"}, {"b", "a"}},
      {{"a"}, {"c", "b", "a"}, {"c", "b"}},
      {{"b", "a"}, {"b", "a"}, {}},
      // The list is full: the oldest line fell off as the new one came.
      {full, shifted, {"line 21"}},
  };
  for (const auto& test : cases) EXPECT_EQ(newRecentEvents(test.before, test.now), test.fresh);
}

}  // namespace
}  // namespace qv::app
