// The publisher's notices in the tray panel: opening one at a time, the dismiss cross, and the section
// that leaves the panel with its last notice.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

#include "Velmoran/shell/AgentMenu.h"
#include "Velmoran/shell/ShellTestSupport.h"

namespace qv::app {
namespace {

using Notice = AgentAdvisorySection::Notice;

Notice notice(std::string id, std::optional<std::string> until = std::nullopt, bool prominent = true) {
  return Notice{id, "Title of " + id, std::move(until), "Details of " + id,
                prominent ? "exclamationmark.triangle" : "info.circle", prominent};
}

QWidget* entry(QWidget* section, const std::string& id) {
  return section->findChild<QWidget*>(QString::fromStdString("notice:" + id));
}

// A tap on the notice itself, outside its cross.
void tap(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  const QPointF at(2, 2);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

QLabel* labelIn(QWidget* entry, const char* name) { return entry ? entry->findChild<QLabel*>(name) : nullptr; }

struct AdvisorySectionTest : ::testing::Test {
  // The application comes before the section it draws.
  QApplication& application = testing::application();
  std::vector<std::string> dismissed;
  AgentAdvisorySection section{[this](const std::string& id) { dismissed.push_back(id); }};
};

TEST_F(AdvisorySectionTest, OneNoticeOpensAtATimeAndATapOnTheOpenOneClosesIt) {
  section.render({notice("a"), notice("b")});
  tap(entry(&section, "a"));
  testing::pump();
  EXPECT_EQ(section.expanded(), "a");
  ASSERT_NE(labelIn(entry(&section, "a"), "body"), nullptr);
  EXPECT_EQ(labelIn(entry(&section, "a"), "body")->text(), "Details of a");

  tap(entry(&section, "b"));
  testing::pump();
  EXPECT_EQ(section.expanded(), "b");
  EXPECT_EQ(labelIn(entry(&section, "a"), "body"), nullptr) << "the first closes as the second opens";
  EXPECT_NE(labelIn(entry(&section, "b"), "body"), nullptr);

  tap(entry(&section, "b"));
  testing::pump();
  EXPECT_FALSE(section.expanded());
  EXPECT_EQ(labelIn(entry(&section, "b"), "body"), nullptr);
}

TEST_F(AdvisorySectionTest, TheCrossDismissesWithoutOpeningAndTheDetailsActionToggles) {
  section.render({notice("a")});
  auto* cross = entry(&section, "a")->findChild<QToolButton*>("dismiss");
  ASSERT_NE(cross, nullptr);
  EXPECT_EQ(cross->accessibleName(), "Dismiss the notice");
  cross->click();
  testing::pump();
  EXPECT_EQ(dismissed, std::vector<std::string>{"a"});
  EXPECT_FALSE(section.expanded()) << "the cross does not toggle the details";

  auto actions = entry(&section, "a")->actions();
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(actions.front()->text(), "Read the details");
  actions.front()->trigger();
  testing::pump();
  EXPECT_EQ(section.expanded(), "a");
}

TEST_F(AdvisorySectionTest, UntilLineAndTitleLengthFollowTheNotice) {
  section.render({notice("ends", "until 18:00"), notice("open-ended", std::nullopt, false)});
  ASSERT_NE(labelIn(entry(&section, "ends"), "until"), nullptr);
  EXPECT_EQ(labelIn(entry(&section, "ends"), "until")->text(), "until 18:00");
  EXPECT_EQ(labelIn(entry(&section, "open-ended"), "until"), nullptr) << "no second line without an end";
  EXPECT_EQ(entry(&section, "open-ended")->findChild<QLabel*>("symbol")->property("symbolName").toString(),
            "info.circle");

  // A long title is held to two lines while closed and shown whole while open.
  Notice long_ = notice("long");
  long_.title.clear();
  for (int word = 0; word < 200; ++word) long_.title.append("advisory ");
  section.render({long_});
  auto* closed = labelIn(entry(&section, "long"), "title");
  const int twoLines = QFontMetrics(closed->font()).lineSpacing() * 2;
  EXPECT_LE(closed->maximumHeight(), twoLines);
  section.toggle("long");
  testing::pump();
  EXPECT_GT(labelIn(entry(&section, "long"), "title")->maximumHeight(), twoLines);
}

TEST(AdvisoryMenuTest, TheSectionAndItsDividerLeaveWithTheLastNotice) {
  testing::application();
  std::vector<Notice> current{notice("only")};
  MenuActions actions;
  actions.notices = [&current] { return current; };
  actions.dismissNotice = [&current](const std::string& id) {
    std::erase_if(current, [&id](const Notice& shown) { return shown.id == id; });
  };
  AgentMenu menu(std::make_shared<testing::RecordingFrontEnd>(), actions);
  auto* section = menu.findChild<AgentAdvisorySection*>("advisories");
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(section->isVisibleTo(&menu));

  entry(section, "only")->findChild<QToolButton*>("dismiss")->click();
  testing::pump();
  EXPECT_TRUE(current.empty());
  EXPECT_FALSE(section->isVisibleTo(&menu));

  MenuActions none;
  AgentMenu without(std::make_shared<testing::RecordingFrontEnd>(), none);
  EXPECT_FALSE(without.findChild<AgentAdvisorySection*>("advisories")->isVisibleTo(&without));
}

}  // namespace
}  // namespace qv::app
