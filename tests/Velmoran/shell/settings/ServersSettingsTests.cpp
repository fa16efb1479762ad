// The Servers section over the composed agent's rendezvous list: the empty panel, the add form's refusals
// and its reset, the rows' titles, summaries, flags and revealed addresses, the rename form, two quick
// removes, and what reaches "rendezvous.json".
#include <gtest/gtest.h>

#include <QToolButton>
#include <fstream>
#include <sstream>

#include "AgentCore/reachability/RendezvousDirectory.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "Velmoran/shell/settings/ComposedSettings.h"
#include "Velmoran/shell/settings/RendezvousSettingsView.h"

namespace qv::app {
namespace {

struct ServersSection : testing::ComposedSettings {
  RendezvousSettingsView* servers() { return window->sectionAs<RendezvousSettingsView>(SettingsTab::servers); }
  QWidget* row(int position) { return servers()->findChild<QWidget*>(QString("server:%1").arg(position)); }
  QString failure() { return servers()->findChild<SymbolLabel*>("serverFailure")->text()->text(); }
  void fill(const std::string& host, const std::string& port, const std::string& name, const std::string& region,
            const std::string& fingerprint = "") {
    const auto& form = servers()->addForm();
    form.host->setText(qstring(host));
    form.port->setText(qstring(port));
    servers()->nameField()->setText(qstring(name));
    servers()->regionField()->setText(qstring(region));
    form.fingerprint->setText(qstring(fingerprint));
  }
  std::string savedList() {
    std::ifstream in(composition().layout.rendezvous());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(ServersSection, TheFormRefusesWithTheDirectorysWordsAndAddsWhatItAccepts) {
  start([](AgentComposition& composition) {
    // Start from an empty list, whatever the contour brings.
    ASSERT_TRUE(composition.reachability->directory()->replaceAll({}));
  });
  open<RendezvousSettingsView>(SettingsTab::servers);
  ASSERT_TRUE(shows([&] { return testing::showsLabel(servers(), "Local network only"); }));
  EXPECT_FALSE(servers()->findChild<QPushButton*>("checkSpeed")->isEnabled());

  testing::shownButton(servers(), "Add a server\u2026")->click();
  ASSERT_TRUE(servers()->isAdding());
  EXPECT_FALSE(servers()->addForm().add->isEnabled()) << "no address yet";
  EXPECT_EQ(servers()->flagPreview()->text(), "\U0001F3F3\uFE0F");
  struct Refusal {
    std::string host, port, name, region, fingerprint;
    QString text;
  };
  const Refusal refusals[] = {
      {"node.example", "7443", "", "", "not base64!", "the fingerprint does not parse: base64 is expected"},
      {"node.example", "7443", "", "", "AAAAAAAAAAAAAAAAAAAAAA==", "the fingerprint is not 32 bytes"},
      {"https://node.example/x", "7443", "", "", "", "a bare node address is needed, without scheme or path"},
      {"node.example", "84x3", "", "", "", "the port is not set"},
      {"node.example", "7443", std::string(41, 'n'), "", "", "the name is longer than 40 characters"},
      {"node.example", "7443", "", "S", "", "the country code is two Latin letters, SG for example"},
  };
  for (const auto& each : refusals) {
    fill(each.host, each.port, each.name, each.region, each.fingerprint);
    servers()->addForm().add->click();
    ASSERT_TRUE(shows([&] { return failure() == each.text; })) << each.text.toStdString() << " / " << failure().toStdString();
    EXPECT_TRUE(servers()->isAdding()) << "the form stays open with what was typed";
  }

  fill("node.example", " +8443 ", "Singapore", " sg ", qv::base64Encode(std::vector<std::uint8_t>(32, 7)));
  EXPECT_EQ(servers()->flagPreview()->text(), "\U0001F1F8\U0001F1EC");
  servers()->addForm().add->click();
  ASSERT_TRUE(shows([&] { return !servers()->isAdding() && row(0); }));
  EXPECT_EQ(servers()->addForm().port->text(), "7443") << "the form starts afresh";
  EXPECT_TRUE(noted("the server Singapore was added"));
  EXPECT_FALSE(servers()->findChild<SymbolLabel*>("serverFailure")->isVisibleTo(servers()));
  EXPECT_EQ(row(0)->findChild<QLabel*>("title")->text(), "Singapore");
  EXPECT_EQ(row(0)->findChild<QLabel*>("summary")->text(), "signalling \u00B7 key pinned");
  EXPECT_EQ(row(0)->findChild<QLabel*>("badge")->text(), "\U0001F1F8\U0001F1EC");
  EXPECT_EQ(row(0)->findChild<SymbolLabel*>("presence")->text()->text(), "not responding");
  EXPECT_EQ(row(0)->findChild<QLabel*>("address"), nullptr) << "a named entry hides its address";
  row(0)->findChild<QToolButton*>("Show the address")->click();
  ASSERT_TRUE(shows([&] { return row(0) && row(0)->findChild<QLabel*>("address"); }));
  EXPECT_EQ(row(0)->findChild<QLabel*>("address")->text(), "node.example:8443");

  // The list persists where the agent reads it, and a second add of the address is a duplicate.
  const auto saved = savedList();
  EXPECT_NE(saved.find("\"node.example\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"SG\""), std::string::npos);
  testing::shownButton(servers(), "Add a server\u2026")->click();
  fill("NODE.example", "8443", "", "");
  servers()->addForm().add->click();
  ASSERT_TRUE(shows([&] { return failure() == "the node node.example:8443 is already in the list"; }));
  testing::shownButton(servers(), "Cancel")->click();
  EXPECT_FALSE(servers()->isAdding());
}

TEST_F(ServersSection, RenamesAndTwoQuickRemovesTakeTheEntriesPressed) {
  start([](AgentComposition& composition) {
    domain::RendezvousEndpoints list;
    for (const char* host : {"a.example", "b.example", "c.example"}) {
      domain::RendezvousEndpoint endpoint;
      endpoint.host = host;
      endpoint.roles = {domain::RendezvousRole::signaling};
      list.entries.push_back(endpoint);
    }
    ASSERT_TRUE(composition.reachability->directory()->replaceAll(list));
  });
  open<RendezvousSettingsView>(SettingsTab::servers);
  ASSERT_TRUE(shows([&] { return row(2) != nullptr; }));
  EXPECT_TRUE(servers()->findChild<QLabel*>("orderNote")->isVisibleTo(servers()));
  EXPECT_EQ(row(1)->findChild<QToolButton*>("Show the address"), nullptr) << "an unnamed entry shows its host";

  row(2)->findChild<QToolButton*>("Name the node and give its country")->click();
  ASSERT_EQ(servers()->editing(), 2);
  servers()->nameField()->setText("Third");
  servers()->regionField()->setText("de");
  auto* form = servers()->findChild<QWidget*>("renameForm:2");
  ASSERT_NE(form, nullptr);
  form->findChild<QPushButton*>("saveName")->click();
  ASSERT_TRUE(shows([&] { return !servers()->editing() && row(2) && row(2)->findChild<QLabel*>("title")->text() == "Third"; }));

  // Both presses are made on the list as shown: a, then b, before either remove is done.
  row(0)->findChild<QToolButton*>("Remove the server from the list")->click();
  row(1)->findChild<QToolButton*>("Remove the server from the list")->click();
  ASSERT_TRUE(shows([&] { return servers()->shown().endpoints.size() == 1; }));
  EXPECT_EQ(servers()->shown().endpoints[0].host, "c.example");
  EXPECT_EQ(composition().reachability->directory()->current().entries.size(), 1u);
  EXPECT_TRUE(noted("the server was removed from the list"));
}

}  // namespace
}  // namespace qv::app
