// The Workspaces section over the composed agent: a folder added through the panel, its switches, its
// rules and their note, an unavailable folder, and the database connections part with its editor.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QToolButton>
#include <fstream>

#include "Velmoran/shell/settings/ComposedSettings.h"
#include "Velmoran/shell/settings/DatabaseConnectionsSettingsView.h"
#include "Velmoran/shell/settings/WorkspacesSettingsView.h"

namespace qv::app {
namespace {

struct WorkspacesSection : testing::ComposedSettings {
  WorkspacesSettingsView* section() { return window->sectionAs<WorkspacesSettingsView>(SettingsTab::workspaces); }
  QWidget* row(const QString& name) { return section()->findChild<QWidget*>("workspace:" + name); }
  QString summary(const QString& name) { return row(name)->findChild<QLabel*>("summary")->text(); }
};

TEST_F(WorkspacesSection, AFolderAddedThroughThePanelGetsItsSwitchesAndRules) {
  start();
  open<WorkspacesSettingsView>(SettingsTab::workspaces);
  EXPECT_TRUE(testing::showsLabel(section(), "No workspaces"));
  const auto folder = home.path() / "Project";
  std::filesystem::create_directories(folder / "docs" / "api");
  desktop->folders.push_back(folder);
  testing::shownButton(section(), "Add a folder\u2026")->click();
  EXPECT_EQ(desktop->asked.back(), "Choose a project folder");
  ASSERT_TRUE(shows([&] { return row("Project") != nullptr; }));
  EXPECT_EQ(summary("Project"), "read and write");
  auto* write = row("Project")->findChild<QCheckBox*>("Write");
  EXPECT_TRUE(write->isChecked());
  EXPECT_TRUE(row("Project")->findChild<QCheckBox*>("Take files out")->isChecked());
  EXPECT_EQ(row("Project")->findChild<QWidget*>("protectedNote"), nullptr) << "no protected folder yet";
  EXPECT_TRUE(testing::withText<QAbstractButton>(row("Project"), "Writable folder\u2026").empty());

  // A read-only folder inside it: the rule line, the summary and the terminal note.
  desktop->folders.push_back(folder / "docs" / "api");
  testing::shownButton(row("Project"), "Read-only folder\u2026")->click();
  EXPECT_EQ(desktop->asked.back(), "A folder that cannot be changed");
  ASSERT_TRUE(shows([&] { return row("Project") && summary("Project") == "read and write, rules: 1"; }));
  EXPECT_TRUE(testing::showsLabel(row("Project"), "docs/api"));
  EXPECT_TRUE(testing::showsLabel(row("Project"), "read only"));
  EXPECT_NE(row("Project")->findChild<QWidget*>("protectedNote"), nullptr);

  // A folder outside the workspace changes nothing.
  desktop->folders.push_back(home.path());
  testing::shownButton(row("Project"), "Read-only folder\u2026")->click();
  EXPECT_TRUE(noted("the folder is outside the workspace: the rule was not added"));

  // The switch shows the model's value; the change shows once the list is read again.
  row("Project")->findChild<QCheckBox*>("Write")->click();
  ASSERT_TRUE(shows([&] { return row("Project") && summary("Project") == "read only, rules: 1"; }));
  EXPECT_FALSE(row("Project")->findChild<QCheckBox*>("Write")->isChecked());
  EXPECT_EQ(testing::withText<QAbstractButton>(row("Project"), "Writable folder\u2026").size(), 1u);
  row("Project")->findChild<QCheckBox*>("Take files out")->click();
  ASSERT_TRUE(shows([&] { return row("Project") && summary("Project") == "read only, rules: 1, files do not leave this computer"; }));

  row("Project")->findChild<QToolButton*>("Remove the rule")->click();
  ASSERT_TRUE(shows([&] { return row("Project") && summary("Project") == "read only, files do not leave this computer"; }));
  row("Project")->findChild<QToolButton*>("Remove the workspace")->click();
  ASSERT_TRUE(shows([&] { return testing::showsLabel(section(), "No workspaces"); }));
}

TEST_F(WorkspacesSection, AnUnavailableFolderKeepsItsRowWithItsSwitchesOff) {
  const auto folder = home.path() / "Gone";
  start([&](AgentComposition& composition) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(composition.workspaces->add(folder, "Gone", domain::AccessPolicy::readWrite));
    std::filesystem::remove_all(folder);
    composition.workspaces->refreshAvailability();
  });
  open<WorkspacesSettingsView>(SettingsTab::workspaces);
  ASSERT_TRUE(shows([&] { return row("Gone") != nullptr; }));
  EXPECT_EQ(summary("Gone"), "the folder is unavailable");
  EXPECT_FALSE(row("Gone")->findChild<QCheckBox*>("Write")->isEnabled());
  EXPECT_TRUE(row("Gone")->findChild<QToolButton*>("Remove the workspace")->isEnabled());
}

TEST_F(WorkspacesSection, TheDatabasesPartListsSavesAndRemovesConnections) {
  start();
  open<WorkspacesSettingsView>(SettingsTab::workspaces);
  section()->showPart(WorkspacesSettingsView::Part::databases);
  auto* list = section()->databases();
  ASSERT_TRUE(shows([&] { return list->findChild<QLabel*>("noConnections")->isVisibleTo(list); }));
  testing::shownButton(list, "Add a connection\u2026")->click();
  auto* editor = list->editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->windowTitle(), "New database connection");
  EXPECT_EQ(editor->field("host")->text(), "127.0.0.1");
  EXPECT_EQ(editor->field("port")->text(), "5432");
  auto* save = testing::withText<QAbstractButton>(editor, "Save").front();
  EXPECT_FALSE(save->isEnabled()) << "no name and no database";

  // The engine changes a default port; a host that is not this computer asks for verified TLS.
  auto* engine = editor->findChild<QComboBox*>("engine");
  engine->setCurrentIndex(1);
  engine->activated(1);
  EXPECT_EQ(editor->field("port")->text(), "3306");
  engine->setCurrentIndex(0);
  engine->activated(0);
  EXPECT_EQ(editor->field("port")->text(), "5432");
  editor->field("host")->setText("db.example");
  Q_EMIT editor->field("host")->textEdited("db.example");
  EXPECT_EQ(editor->findChild<QComboBox*>("encryption")->currentText(), "TLS with verification");
  editor->field("name")->setText("  Shop  ");
  editor->field("database")->setText("shop");
  editor->field("port")->setText(" +5432 ");
  EXPECT_TRUE(save->isEnabled());
  EXPECT_EQ(editor->normalizedEntry().port, 5432);
  EXPECT_EQ(editor->normalizedEntry().name, "Shop");
  editor->field("port")->setText("54a2");
  EXPECT_FALSE(save->isEnabled());
  editor->field("port")->setText("5432");
  editor->findChild<QComboBox*>("encryption")->setCurrentIndex(0);
  save->click();
  ASSERT_TRUE(shows([&] { return list->findChild<QWidget*>("connection:Shop") != nullptr; }));
  auto* row = list->findChild<QWidget*>("connection:Shop");
  EXPECT_NE(row->findChild<QLabel*>("notEncrypted"), nullptr) << "no encryption to another host";
  EXPECT_TRUE(static_cast<ElidedLabel*>(row->findChild<QLabel*>("detail"))->fullText().endsWith("db.example:5432/shop"));

  // Removing asks first; the dialog's cancel keeps it.
  desktop->answers = {false, true};
  row->findChild<QToolButton*>("Remove the connection")->click();
  EXPECT_EQ(desktop->confirmations.back().title, "Remove \u201CShop\u201D?");
  EXPECT_NE(list->findChild<QWidget*>("connection:Shop"), nullptr);
  list->findChild<QWidget*>("connection:Shop")->findChild<QToolButton*>("Remove the connection")->click();
  ASSERT_TRUE(shows([&] { return list->findChild<QWidget*>("connection:Shop") == nullptr; }));
}

}  // namespace
}  // namespace qv::app
