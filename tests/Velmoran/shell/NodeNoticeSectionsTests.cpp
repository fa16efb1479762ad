// The panel's node sections on the offscreen platform: each line's text and symbol, the headline, the
// update rows with and without a guide, and both sections with their dividers in the panel only while
// they have a line; the panel looks at the nodes again as it opens.
#include <gtest/gtest.h>

#include "Velmoran/shell/AgentMenu.h"
#include "Velmoran/shell/DesktopShell.h"
#include "Velmoran/shell/NodeNoticeSections.h"
#include "Velmoran/shell/ShellTestSupport.h"

namespace qv::app {
namespace {

using agent::NodeTrouble;
using agent::NodeUpdate;
using testing::RecordingFrontEnd;
using testing::showsLabel;

domain::RendezvousEndpoint node(std::string host, std::optional<std::string> name) {
  domain::RendezvousEndpoint endpoint;
  endpoint.host = std::move(host);
  endpoint.roles = {domain::RendezvousRole::signaling};
  endpoint.name = std::move(name);
  return endpoint;
}

const std::string summary = "No server answers: devices reach this computer only on the local network";

TEST(NodeTroubleSectionTest, EachKindHasItsSymbolAndTheHeadlineMayStandAlone) {
  testing::application();
  NodeTroubleSection section;
  section.render({{node("a.example", ""), NodeTrouble::Kind::silent},
                  {node("b.example", "Office"), NodeTrouble::Kind::degraded},
                  {node("c.example", std::nullopt), NodeTrouble::Kind::retiring}},
                 std::nullopt);
  struct Line {
    const char* text;
    const char* symbol;
  };
  const Line lines[] = {{"Server a.example is not responding", "exclamationmark.circle"},
                        {"Server Office: problems reported by Quorvantel", "exclamationmark.triangle"},
                        {"Server c.example is being retired", "exclamationmark.triangle"}};
  for (std::size_t index = 0; index < std::size(lines); ++index) {
    auto* line = section.findChild<SymbolLabel*>(QString("nodeTrouble%1").arg(index));
    ASSERT_NE(line, nullptr) << index;
    EXPECT_EQ(line->text()->text().toStdString(), lines[index].text);
    EXPECT_EQ(line->symbol(), lines[index].symbol);
  }
  EXPECT_EQ(section.findChild<SymbolLabel*>("nodeSummary"), nullptr) << "no headline without a summary";

  section.render({}, summary);
  auto* headline = section.findChild<SymbolLabel*>("nodeSummary");
  ASSERT_NE(headline, nullptr);
  EXPECT_EQ(headline->text()->text().toStdString(), summary);
  EXPECT_EQ(headline->symbol(), "wifi.exclamationmark");
  EXPECT_EQ(section.findChild<SymbolLabel*>("nodeTrouble0"), nullptr);
}

TEST(NodeUpdateSectionTest, RowsLinkToTheGuideOnlyWhenThereIsOne) {
  testing::application();
  const std::vector<NodeUpdate> updates{{node("own.example", "Home"), rendezvous::NodeBuild{"1.1.0"}, "1.2.0"},
                                        {node("spare.example", ""), rendezvous::NodeBuild{}, "1.2.0"}};
  NodeUpdateSection plain;
  plain.render(updates);
  EXPECT_TRUE(showsLabel(&plain, "Your server Home needs an update to 1.2.0"));
  EXPECT_TRUE(showsLabel(&plain, "Your server spare.example needs an update to 1.2.0"));
  EXPECT_EQ(plain.findChild<QLabel*>("guide"), nullptr);

  NodeUpdateSection guided(std::string("https://example.org/nodes"));
  guided.render(updates);
  const auto links = guided.findChildren<QLabel*>("guide");
  ASSERT_EQ(links.size(), 2);
  EXPECT_TRUE(links[0]->text().contains("How to update"));
  EXPECT_TRUE(links[0]->text().contains("https://example.org/nodes"));
}

struct NodeSectionsInThePanel : ::testing::Test {
  // Before the menu: a widget needs the application.
  QApplication& application = testing::application();
  bool shown(const char* name) const {
    auto* widget = menu.findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(&menu);
  }
  std::shared_ptr<RecordingFrontEnd> model = std::make_shared<RecordingFrontEnd>();
  AgentMenu menu{model, MenuActions{}};
};

TEST_F(NodeSectionsInThePanel, EachSectionShowsOnlyWhileItHasALine) {
  AgentSnapshot snapshot;
  menu.render(snapshot);
  EXPECT_FALSE(shown("nodeUpdates"));
  EXPECT_FALSE(shown("nodeTroubles"));

  snapshot.nodes.updates = {{node("own.example", "Home"), rendezvous::NodeBuild{"1.1.0"}, "1.2.0"}};
  snapshot.nodes.troubles = {{node("a.example", std::nullopt), NodeTrouble::Kind::silent}};
  snapshot.nodes.troubleSummary = summary;
  menu.render(snapshot);
  EXPECT_TRUE(shown("nodeUpdates"));
  EXPECT_TRUE(shown("nodeTroubles"));
  EXPECT_TRUE(showsLabel(&menu, "Your server Home needs an update to 1.2.0"));
  EXPECT_TRUE(showsLabel(&menu, "Server a.example is not responding"));
  EXPECT_TRUE(showsLabel(&menu, QString::fromStdString(summary)));

  snapshot.nodes = {};
  menu.render(snapshot);
  EXPECT_FALSE(shown("nodeUpdates"));
  EXPECT_FALSE(shown("nodeTroubles"));
  EXPECT_FALSE(showsLabel(&menu, "Server a.example is not responding"));
}

TEST(NodeSectionsInTheShell, ThePanelLooksAtTheNodesAsItOpens) {
  testing::application();
  // Offscreen there is no notification area: the panel opens in a window of its own at the start.
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a notification area opens the panel on demand";
  auto model = std::make_shared<RecordingFrontEnd>();
  DesktopShell shell(model, [](bool) {});
  shell.start();
  EXPECT_EQ(model->count("refreshNodes"), 1);
}

}  // namespace
}  // namespace qv::app
