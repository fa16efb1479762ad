// The Sessions section (the terminal rows, the AI sessions that can move, the other version's box, the
// time-out) and the Devices section (branches of delegates, the status lines, rename and revoke) over
// the composed agent.
#include <gtest/gtest.h>

#include <QComboBox>
#include <mutex>

#include "SecurityKit/TrustStore.h"
#include "Velmoran/model/AgentSettings.h"
#include "Velmoran/model/TerminalHandoffs.h"
#include "Velmoran/shell/settings/ComposedSettings.h"
#include "Velmoran/shell/settings/DevicesSettingsView.h"
#include "Velmoran/shell/settings/SessionsSettingsView.h"

namespace qv::app {
namespace {

// The AI sessions the test lists; a move succeeds only for the ids it names.
class ListedHandoffs final : public TerminalHandoffs {
 public:
  concurrency::Async<std::vector<ai::TerminalHandoffOption>> options() override {
    std::lock_guard lock(mutex);
    co_return listed;
  }
  concurrency::Async<bool> continueInTerminal(domain::AISessionID session) override {
    std::lock_guard lock(mutex);
    asked.push_back(session);
    co_return movable.contains(session.rawValue.text());
  }
  std::mutex mutex;
  std::vector<ai::TerminalHandoffOption> listed;
  std::set<std::string> movable;
  std::vector<domain::AISessionID> asked;
};

struct SessionsSection : testing::ComposedSettings {};

TEST_F(SessionsSection, EmptyThenAISessionsThatMoveOrSayWhyNot) {
  auto handoffs = std::make_shared<ListedHandoffs>();
  start();
  // The window of this test is made again with the hand-offs.
  parts.handoffs = handoffs;
  window = std::make_unique<SettingsWindow>(parts);
  feed->listen([this](const AgentSnapshot& snapshot) { window->render(snapshot); });
  window->render(feed->current());
  window->show();
  auto* sessions = open<SessionsSettingsView>(SettingsTab::sessions);
  EXPECT_TRUE(testing::showsLabel(sessions, "No sessions"));
  EXPECT_FALSE(testing::shownButton(sessions, "Close all")->isEnabled());
  EXPECT_EQ(sessions->findChild<QLabel*>("sessionCount")->text(), "");
  EXPECT_EQ(sessions->findChild<QComboBox*>("idleTimeout")->currentText(), "after a day");

  const domain::AISessionID movable{qv::Uuid::random()};
  const domain::AISessionID stuck{qv::Uuid::random()};
  const domain::AISessionID blocked{qv::Uuid::random()};
  {
    std::lock_guard lock(handoffs->mutex);
    handoffs->listed = {{movable, "Refactor", "claude", true, std::nullopt},
                        {stuck, "Tests", "codex", true, std::nullopt},
                        {blocked, "Docs", "gemini", true, ai::TerminalHandoffObstacle::ambiguous},
                        {domain::AISessionID{qv::Uuid::random()}, "Archived", "qwen", false, std::nullopt}};
    handoffs->movable = {movable.rawValue.text()};
  }
  sessions->renderHandoffs(handoffs->listed);
  EXPECT_TRUE(testing::showsLabel(sessions, "AI sessions"));
  EXPECT_FALSE(testing::showsLabel(sessions, "No sessions"));
  EXPECT_EQ(sessions->findChild<QWidget*>("ai:Archived"), nullptr) << "an archived session is not live";
  auto* docs = sessions->findChild<QWidget*>("ai:Docs");
  EXPECT_EQ(docs->findChild<QLabel*>("obstacle")->text(), "Several copies of the tool in this folder");
  EXPECT_FALSE(testing::shownButton(docs, "Continue in Terminal")->isEnabled());
  testing::shownButton(sessions->findChild<QWidget*>("ai:Tests"), "Continue in Terminal")->click();
  ASSERT_TRUE(shows([&] {
    auto* row = sessions->findChild<QWidget*>("ai:Tests");
    return row && row->findChild<QLabel*>("refused");
  }));
  EXPECT_EQ(sessions->findChild<QWidget*>("ai:Tests")->findChild<QLabel*>("refused")->text(),
            "The tool did not exit, so the conversation stayed in Quorvantel");
  EXPECT_FALSE(testing::shownButton(sessions, "Close all")->isEnabled()) << "only AI sessions";

  // Never, stored as 0.
  auto* timeout = sessions->findChild<QComboBox*>("idleTimeout");
  timeout->setCurrentIndex(0);
  timeout->activated(0);
  EXPECT_EQ(AgentSettings(composition().settings).idleTimeout(), std::nullopt);
}

security::TrustedDevice device(std::string id, std::string name, std::int64_t pairedAt,
                               std::optional<domain::DeviceID> delegatedBy = std::nullopt) {
  security::TrustedDevice made;
  made.id = domain::DeviceID{std::move(id)};
  made.displayName = std::move(name);
  made.pairedAt = timestampFromMicroseconds(pairedAt * 1'000'000);
  made.delegatedBy = std::move(delegatedBy);
  return made;
}

struct DevicesSection : testing::ComposedSettings {};

TEST_F(DevicesSection, BranchesStatusLinesAndARevocationThatNamesItsDelegates) {
  start([](AgentComposition& composition) {
    auto phone = device("PHONE", "Anna's phone", 10);
    phone.lastSeenAt = timestampFromMicroseconds(50'000'000);
    phone.localName = "Work phone";
    ASSERT_TRUE(composition.trustStore->store(phone));
    ASSERT_TRUE(composition.trustStore->store(device("TABLET", "Tablet", 20, domain::DeviceID{"PHONE"})));
    auto watch = device("WATCH", "Watch", 30, domain::DeviceID{"PHONE"});
    watch.isRevoked = true;
    ASSERT_TRUE(composition.trustStore->store(watch));
    ASSERT_TRUE(composition.trustStore->store(device("ORPHAN", "Orphan", 40, domain::DeviceID{"GONE"})));
    ASSERT_TRUE(composition.trustStore->store(device("DEEP", "Deep", 50, domain::DeviceID{"TABLET"})));
  });
  auto* devices = open<DevicesSettingsView>(SettingsTab::devices);
  ASSERT_TRUE(shows([&] { return devices->findChild<QWidget*>("device:PHONE") != nullptr; }));
  auto status = [&](const char* id) { return devices->findChild<QWidget*>(QString("device:") + id)->findChild<QLabel*>("status")->text(); };
  EXPECT_EQ(status("PHONE"), "last seen S50");
  EXPECT_TRUE(testing::showsLabel(devices, "Work phone")) << "the owner's name first";
  EXPECT_EQ(status("TABLET"), "by delegation \u00B7 has not connected yet");
  EXPECT_EQ(status("WATCH"), "access revoked");
  EXPECT_EQ(status("ORPHAN"), "has not connected yet") << "its delegator is not listed: a device of its own";
  EXPECT_EQ(devices->findChild<QWidget*>("device:DEEP"), nullptr) << "a delegate's delegate belongs to no branch";
  EXPECT_TRUE(testing::withText<QAbstractButton>(devices->findChild<QWidget*>("device:WATCH"), "Revoke").empty());

  // The rename sheet names what the device calls itself; spaces alone clear the owner's name.
  testing::shownButton(devices->findChild<QWidget*>("device:PHONE"), "Rename")->click();
  auto* sheet = devices->renameSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->nameField()->text(), "Work phone");
  EXPECT_EQ(sheet->nameField()->placeholderText(), "Anna's phone");
  sheet->nameField()->setText("   ");
  testing::shownButton(sheet, "Save")->click();
  ASSERT_TRUE(shows([&] { return testing::showsLabel(devices, "Anna's phone"); }));

  // Revoke asks first, naming the unrevoked delegate; "Cancel" revokes nothing.
  desktop->answers = {false, true};
  testing::shownButton(devices->findChild<QWidget*>("device:PHONE"), "Revoke")->click();
  ASSERT_EQ(desktop->confirmations.size(), 1u);
  EXPECT_EQ(desktop->confirmations[0].title, "Revoke access for \u201CAnna's phone\u201D?");
  EXPECT_EQ(desktop->confirmations[0].message,
            "The device loses access at once and deletes the local data of this computer. Programs it started earlier "
            "in the terminal keep running.\n\nAccess is lost together with it by: Tablet.");
  EXPECT_FALSE(composition().trustStore->device(domain::DeviceID{"PHONE"})->value().isRevoked);
  testing::shownButton(devices->findChild<QWidget*>("device:PHONE"), "Revoke")->click();
  ASSERT_TRUE(shows([&] { return devices->findChild<QWidget*>("device:TABLET") && status("TABLET") == "access revoked"; }));
  EXPECT_EQ(status("PHONE"), "access revoked");
}

}  // namespace
}  // namespace qv::app
