// What the owner reads: every text the shell's windows and panel show in each of their states (the
// settings window's are walked by its own tests), and every text written in the program's sources, names
// this computer's own platform and nothing else; and a device's own words are shown as written, never
// read as markup.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "SecurityKit/ChannelFingerprint.h"
#include "Velmoran/shell/AgentMenu.h"
#include "Velmoran/shell/PairingWindow.h"
#include "Velmoran/shell/PermissionsWindow.h"
#include "Velmoran/shell/ShellTexts.h"
#include "Velmoran/shell/ShellTestSupport.h"

namespace qv::app {
namespace {

using testing::RecordingFrontEnd;

// The names of another platform that a text of this program must not use for this computer or the
// owner's devices.
const std::regex& foreignPlatform() {
  static const std::regex words(R"(\b(macOS|Mac|Finder|System Settings|keychain|Keychain|iPhone)\b)");
  return words;
}

std::vector<std::string> namingForeignPlatform(const std::set<std::string>& texts) {
  std::vector<std::string> found;
  for (const auto& text : texts) {
    if (std::regex_search(text, foreignPlatform())) found.push_back(text);
  }
  return found;
}

// Every text a widget under `root` can show: labels, buttons, group titles, window titles, accessible
// names and tool tips.
void collect(QWidget* root, std::set<std::string>& texts) {
  auto add = [&texts](const QString& text) {
    if (!text.isEmpty()) texts.insert(text.toStdString());
  };
  add(root->windowTitle());
  for (auto* widget : root->findChildren<QWidget*>()) {
    add(widget->accessibleName());
    add(widget->toolTip());
    if (auto* label = qobject_cast<QLabel*>(widget)) add(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button->text());
    if (auto* group = qobject_cast<QGroupBox*>(widget)) add(group->title());
  }
}

PairingView awaiting(std::string clientName) {
  PairingView pairing;
  pairing.step = PairingStep::awaitingConfirmation;
  pairing.clientName = std::move(clientName);
  pairing.fingerprint = security::ChannelFingerprint::fromDigest(qv::Bytes(std::vector<std::uint8_t>(32, 7)), 7);
  return pairing;
}

// The snapshots that between them bring every part of the panel and the windows on screen.
std::vector<AgentSnapshot> everyState() {
  std::vector<AgentSnapshot> snapshots;
  const char* failures[] = {"invalidProof",    "invitationExpired",  "invitationAlreadyUsed", "fingerprintMismatch",
                            "rejectedByUser",  "confirmationTimeout", "noPairingInProgress"};
  const HostPermissionStatus statuses[] = {HostPermissionStatus::notAsked, HostPermissionStatus::granted,
                                           HostPermissionStatus::denied, HostPermissionStatus::unknown};
  const StartAtLoginState logins[] = {StartAtLoginState::enabled, StartAtLoginState::disabled,
                                      StartAtLoginState::requiresApproval, StartAtLoginState::unavailable};
  for (int index = 0; index < 7; ++index) {
    AgentSnapshot snapshot;
    snapshot.status = AgentStatusCase::ready{4242};
    snapshot.connectedClients = index % 3;
    snapshot.activeSessions = index;
    snapshot.isHardwareBacked = index % 2 == 0;
    snapshot.pairing.step = PairingStep::failed;
    snapshot.pairing.failure = failures[index];
    for (auto permission : shownHostPermissions) {
      snapshot.hostPermissions.statuses.emplace_back(permission, statuses[(index + static_cast<int>(permission)) % 4]);
    }
    snapshot.startAtLogin.state = logins[index % 4];
    snapshots.push_back(snapshot);
  }
  AgentSnapshot offer;
  offer.pairing.invitationCode = "quorvantel1:eyJ9";
  offer.pairing.invitationExpiresAt = SystemClock::shared().now() + std::chrono::minutes(3);
  offer.hostPermissions.requesting = HostPermission::localNetwork;
  snapshots.push_back(offer);
  AgentSnapshot check;
  check.pairing = awaiting("Anna's phone");
  snapshots.push_back(check);
  check.pairing.clientConfirmed = true;
  snapshots.push_back(check);
  AgentSnapshot paired;
  paired.pairing.step = PairingStep::paired;
  snapshots.push_back(paired);
  snapshots.push_back(AgentSnapshot{});
  return snapshots;
}

TEST(ShownTexts, NoWindowOrPanelTextNamesAnotherPlatform) {
  testing::application();
  auto model = std::make_shared<RecordingFrontEnd>();
  AgentMenu menu(model, MenuActions{});
  PairingWindow pairing(model);
  PermissionsWindow permissions(model);
  std::set<std::string> texts;
  for (const auto& snapshot : everyState()) {
    menu.render(snapshot);
    pairing.render(snapshot);
    permissions.render(snapshot);
    for (QWidget* window :
         {static_cast<QWidget*>(&menu), static_cast<QWidget*>(&pairing), static_cast<QWidget*>(&permissions)}) {
      collect(window, texts);
    }
  }
  EXPECT_GT(texts.size(), 60u) << "the walk reached the windows' texts";
  EXPECT_TRUE(texts.contains("Permissions on this computer"));
  EXPECT_EQ(namingForeignPlatform(texts), std::vector<std::string>{});
}

bool identifierCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether the R at `at` opens a raw literal (R"…", u8R"…", LR"…") rather than ending a name.
bool startsRawLiteral(const std::string& source, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && identifierCharacter(source[start - 1])) --start;
  const std::string prefix = source.substr(start, at - start);
  return prefix.empty() || prefix == "u8" || prefix == "L" || prefix == "u" || prefix == "U";
}

// The string literals of a C++ source, adjacent ones joined (a sentence split over lines is one text);
// comments, character literals and #include lines are skipped.
std::vector<std::string> stringLiterals(const std::string& source) {
  std::vector<std::string> literals;
  bool joining = false;
  std::size_t at = 0;
  auto append = [&](std::string text) {
    if (joining) {
      literals.back() += text;
    } else {
      literals.push_back(std::move(text));
    }
    joining = true;
  };
  while (at < source.size()) {
    const char c = source[at];
    if (source.compare(at, 2, "//") == 0 || (c == '#' && source.compare(at, 8, "#include") == 0)) {
      at = source.find('\n', at);
      if (at == std::string::npos) break;
      continue;
    }
    if (source.compare(at, 2, "/*") == 0) {
      at = source.find("*/", at + 2);
      if (at == std::string::npos) break;
      at += 2;
      continue;
    }
    if (c == 'R' && at + 1 < source.size() && source[at + 1] == '"' && startsRawLiteral(source, at)) {
      const auto open = source.find('(', at + 2);
      const std::string close = ")" + source.substr(at + 2, open - at - 2) + "\"";
      const auto end = source.find(close, open);
      if (open == std::string::npos || end == std::string::npos) break;
      append(source.substr(open + 1, end - open - 1));
      at = end + close.size();
      continue;
    }
    if (c == '\'' && at > 0 && std::isxdigit(static_cast<unsigned char>(source[at - 1])) &&
        at + 1 < source.size() && std::isxdigit(static_cast<unsigned char>(source[at + 1]))) {
      ++at;  // a digit separator: 1'000
      continue;
    }
    if (c == '"' || c == '\'') {
      std::string text;
      std::size_t end = at + 1;
      while (end < source.size() && source[end] != c) {
        if (source[end] == '\\') text += source[end++];
        if (end < source.size()) text += source[end++];
      }
      if (c == '"') append(std::move(text));
      at = end + 1;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) joining = false;
    ++at;
  }
  return literals;
}

TEST(ShownTexts, TheLiteralReaderJoinsSplitSentencesAndSkipsComments) {
  const std::string source =
      "// the Mac\n#include \"a/Mac.h\"\nauto a = \"System \"\n  \"Settings\"; /* \"x\" */ char q = '\"';\n"
      "auto b = R\"x(raw \"text\")x\"; int n = 1'000; auto c = \"esc\\\"aped\"; FOOR\"d\";";
  EXPECT_EQ(stringLiterals(source), (std::vector<std::string>{"System Settings", "raw \"text\"", "esc\\\"aped", "d"}));
}

TEST(ShownTexts, NoTextWrittenInTheProgramNamesAnotherPlatform) {
  // A text a peer parses would be named here if one ever had to keep such a word; none does.
  const char* root = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "QV_SOURCE_DIR is not set: run the tests through ctest or set it to the source folder";
  const std::filesystem::path sources = std::filesystem::path(root) / "src";
  ASSERT_TRUE(std::filesystem::is_directory(sources / "Velmoran" / "model")) << sources;
  std::vector<std::string> found;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    ++files;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& literal : stringLiterals(text.str())) {
      if (std::regex_search(literal, foreignPlatform())) {
        found.push_back(std::filesystem::relative(entry.path(), sources).string() + ": " + literal);
      }
    }
  }
  EXPECT_GT(files, 100u);
  EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(DeviceTexts, ANameHoldingMarkupIsShownAsWrittenInTheWordCheckAndThePanel) {
  testing::application();
  const std::string name = "<b style=\"font-size:40pt;color:red\">Owner's laptop</b><img src=\"x\"><br>Trust me";
  auto model = std::make_shared<RecordingFrontEnd>();
  AgentMenu menu(model, MenuActions{});
  PairingWindow pairing(model);
  AgentSnapshot snapshot;
  snapshot.status = AgentStatusCase::ready{4242};
  snapshot.pairing = awaiting(name);
  menu.render(snapshot);
  pairing.render(snapshot);

  int naming = 0;
  for (QWidget* window : {static_cast<QWidget*>(&menu), static_cast<QWidget*>(&pairing)}) {
    for (auto* label : window->findChildren<QLabel*>()) {
      if (!label->text().contains(qstring(name))) continue;
      ++naming;
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
  }
  EXPECT_EQ(naming, 2) << "the panel's pairing line and the window's question";
}

}  // namespace
}  // namespace qv::app
