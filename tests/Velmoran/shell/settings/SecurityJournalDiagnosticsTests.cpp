// The Security, Journal and Diagnostics sections over the composed agent: the abilities and the location
// requirement through the model with the events they record; the journal's records, filter and export;
// the incident feed followed live, narrowed to an area, copied and exported with a value that holds a
// line feed kept on one line.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <fstream>
#include <sstream>

#include "AgentCore/AgentPermissionsRegistry.h"
#include "Diagnostics/DiagnosticLog.h"
#include "Velmoran/shell/settings/AIToolsSettingsView.h"
#include "Velmoran/shell/settings/AccessJournalSettingsView.h"
#include "Velmoran/shell/settings/ComposedSettings.h"
#include "Velmoran/shell/settings/DiagnosticsSettingsView.h"
#include "Velmoran/shell/settings/SecuritySettingsView.h"

namespace qv::app {
namespace {

using Event = diagnostics::DiagnosticEvent;

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Sections : testing::ComposedSettings {};

TEST_F(Sections, SecurityAbilitiesAndLocationGoThroughTheModelAndShowTheirEvents) {
  start();
  auto* security = open<SecuritySettingsView>(SettingsTab::security);
  EXPECT_EQ(static_cast<ElidedLabel*>(security->findChild<QLabel*>("deviceIdentifier"))->fullText().toStdString(),
            model->snapshot()->deviceID);
  EXPECT_EQ(security->findChild<SymbolLabel*>("keyLine")->text()->text(),
            "The key is stored in software, in this computer's secret store");
  auto* terminate = security->abilitySwitch(domain::AgentAbility::terminateProcesses);
  const bool before = await(composition().permissions->current()).allows(domain::AgentAbility::terminateProcesses);
  ASSERT_EQ(terminate->isChecked(), before);
  terminate->click();
  EXPECT_EQ(terminate->isChecked(), before) << "the switch waits for the model";
  ASSERT_TRUE(shows([&] { return terminate->isChecked() != before; }));
  EXPECT_EQ(await(composition().permissions->current()).allows(domain::AgentAbility::terminateProcesses), !before);

  auto* location = security->findChild<QCheckBox*>("requiresLocation");
  EXPECT_FALSE(location->isChecked());
  EXPECT_FALSE(security->findChild<QLabel*>("pairingCaption")->isVisibleTo(security));
  location->click();
  EXPECT_TRUE(security->findChild<QLabel*>("pairingCaption")->isVisibleTo(security));
  EXPECT_TRUE(security->findChild<QLabel*>("locationCaption")->text().startsWith("A device must name its place"));

  // Newest first: the location requirement above the ability, each with its words.
  ASSERT_TRUE(shows([&] {
    const auto& rows = security->events()->rows();
    return rows.size() >= 2 && rows[0].lines[0].text == "A location is required when connecting";
  }));
  const auto& rows = security->events()->rows();
  EXPECT_EQ(rows[1].lines[0].text, before ? "An ability was turned off" : "An ability was turned on");
  EXPECT_EQ(rows[1].lines.back().text, "terminate processes");
  EXPECT_EQ(rows[1].symbol, "checkmark.circle");
}

TEST_F(Sections, TheJournalShowsItsRecordsFiltersThemAndExportsThem) {
  start();
  auto* section = open<AccessJournalSettingsView>(SettingsTab::journal);
  // The journal records its own switch: off then on gives two records of the agent's own.
  section->findChild<QCheckBox*>("journalEnabled")->click();
  ASSERT_TRUE(shows([&] { return !model->snapshot()->settings.accessJournalEnabled; }));
  EXPECT_TRUE(section->findChild<QLabel*>("journalCaption")->text().startsWith("No journal is kept."));
  section->findChild<QCheckBox*>("journalEnabled")->click();
  ASSERT_TRUE(shows([&] { return section->records()->rows().size() >= 2; }));
  const auto& rows = section->records()->rows();
  EXPECT_EQ(rows.front().trailing, "agent");
  EXPECT_EQ(section->findChild<QLabel*>("recordCount")->text(), QString("%1 records").arg(rows.size()));

  // A text that nothing holds empties the list; only a submitted text filters.
  section->searchField()->setText("no-such-path");
  EXPECT_FALSE(section->records()->rows().empty()) << "typing alone filters nothing";
  Q_EMIT section->searchField()->returnPressed();
  ASSERT_TRUE(shows([&] { return testing::showsLabel(section, "No records"); }));
  section->searchField()->setText("");
  Q_EMIT section->searchField()->returnPressed();
  ASSERT_TRUE(shows([&] { return !section->records()->rows().empty(); }));

  const auto file = home.path() / "journal.tsv";
  desktop->saves.push_back(file);
  testing::shownButton(section, "Export\u2026")->click();
  ASSERT_TRUE(shows([&] { return std::filesystem::exists(file); }));
  EXPECT_EQ(desktop->suggestedNames.back(), "access-journal.tsv");
  EXPECT_TRUE(read(file).starts_with("Time\tDevice\tOperation\tOutcome\tFrom\tSubject\tRepeats\n"));
  testing::shownButton(section, "Show in the file manager")->click();
  EXPECT_EQ(desktop->revealed.back(), composition().accessJournalLocation);
}

TEST_F(Sections, TheFeedFollowsTheLogAndAValueWithALineFeedStaysOneLineInTheExport) {
  start();
  auto* section = open<DiagnosticsSettingsView>(SettingsTab::diagnostics);
  auto log = composition().diagnostics;
  // The feed is followed once the section has subscribed: an event recorded afterwards arrives at the top.
  ASSERT_TRUE(shows([&] { return await(log->subscriberCount()) >= 1; }));
  await(log->record(Event::Level::failure, Event::Area::connection, "the node refused",
                    {{"reason", "first line\nsecond line", false}, {"path", "/home/anna/secret", true}}));
  ASSERT_TRUE(shows([&] { return !section->feed()->rows().empty() && section->feed()->rows()[0].lines[0].text == "the node refused"; }));
  const auto& top = section->feed()->rows()[0];
  EXPECT_EQ(top.symbol, "xmark.octagon");
  EXPECT_NE(top.lines[1].text.find("/home/anna/secret"), std::string::npos) << "the row shows sensitive values";
  EXPECT_TRUE(top.lines[2].text.ends_with(" \u00B7 Connection"));

  section->selectArea(Event::Area::git);
  EXPECT_TRUE(testing::showsLabel(section, "Quiet so far"));
  EXPECT_EQ(section->findChild<QLabel*>("eventCount")->text(), "0 records");
  section->selectArea(std::nullopt);
  EXPECT_FALSE(section->feed()->rows().empty());

  const auto file = home.path() / "diagnostics.txt";
  desktop->saves.push_back(file);
  testing::shownButton(section, "Export\u2026")->click();
  ASSERT_TRUE(shows([&] { return std::filesystem::exists(file); }));
  EXPECT_EQ(desktop->suggestedNames.back(), "diagnostics.txt");
  const auto text = read(file);
  const auto line = text.substr(text.find("the node refused") - 49);
  const auto ending = line.find('\n');
  const auto refused = line.substr(0, ending);
  EXPECT_NE(refused.find("reason: first line\\nsecond line, path: \u2014"), std::string::npos) << refused;
  EXPECT_NE(refused.find("FAILURE   connection"), std::string::npos) << refused;
  testing::shownButton(section, "Copy")->click();
  ASSERT_TRUE(shows([&] { return !desktop->copied.empty(); }));
  // The agent may record another event between the two clicks: the copy holds the exported line as it was.
  EXPECT_NE(desktop->copied.back().find(refused), std::string::npos) << desktop->copied.back();
}

TEST_F(Sections, AIToolsSayWhatTheyFindAndAddAToolOfTheOwners) {
  start();
  auto* tools = open<AIToolsSettingsView>(SettingsTab::aiTools);
  ASSERT_TRUE(shows([&] { return testing::shownButton(tools, "Refresh")->isEnabled(); }));
  EXPECT_TRUE(testing::showsLabel(tools, "A profile describes how to read the tool's questions: a tool without one "
                                         "works through heuristics and is recognised worse."));
  EXPECT_FALSE(tools->findChild<QWidget*>("notAccepted")->isVisibleTo(tools)) << "no refused profile";

  testing::shownButton(tools, "Add a tool\u2026")->click();
  auto* sheet = tools->addToolSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->addButton()->isEnabled());
  sheet->field("id")->setText(" \t ");
  EXPECT_FALSE(sheet->addButton()->isEnabled()) << "blanks are no identifier";
  sheet->field("id")->setText("  my-cli ");
  sheet->field("command")->setText("/bin/sh");
  EXPECT_TRUE(sheet->addButton()->isEnabled());
  sheet->addButton()->click();
  ASSERT_TRUE(shows([&] { return tools->findChild<QWidget*>("tool:my-cli") != nullptr; }, std::chrono::seconds(60)));
  auto* row = tools->findChild<QWidget*>("tool:my-cli");
  EXPECT_EQ(row->findChild<QLabel*>("tier")->text(), "generic");
  ASSERT_EQ(testing::withText<QAbstractButton>(row, "Remove").size(), 1u) << "the owner's own tool";
  testing::withText<QAbstractButton>(row, "Remove").front()->click();
  ASSERT_TRUE(shows([&] { return tools->findChild<QWidget*>("tool:my-cli") == nullptr; }, std::chrono::seconds(60)));

  // A profile file that is not a profile is refused with its issues in the "Profile" alert.
  const auto bad = home.path() / "bad.json";
  std::ofstream(bad) << "{\"formatVersion\": 1}";
  desktop->files.push_back(bad);
  testing::shownButton(tools, "Install a profile\u2026")->click();
  ASSERT_TRUE(shows([&] { return !desktop->notices.empty(); }));
  EXPECT_EQ(desktop->notices.back().first, "Profile");
  EXPECT_FALSE(desktop->notices.back().second.empty());
  // Deleting the transcripts asks first.
  desktop->answers = {false};
  testing::shownButton(tools, "Delete\u2026")->click();
  EXPECT_EQ(desktop->confirmations.back().title, "Delete the transcripts of finished sessions?");
}

}  // namespace
}  // namespace qv::app
