// The AI tools section and the add-tool sheet.
#include "Velmoran/shell/settings/AIToolsSettingsView.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/SymbolIcons.h"
#include "core/Enum.h"

namespace qv::app {

// --- Add tool sheet ---

bool AddToolSheet::acceptsIdentifier(const QString& id) {
  for (QChar c : id) {
    if (c != '\t' && c.category() != QChar::Separator_Space) return true;
  }
  return false;
}

AddToolSheet::AddToolSheet(Add add, QWidget* parent) : QDialog(parent), onAdd_(std::move(add)) {
  setObjectName("addToolSheet");
  setWindowTitle("Your own tool");
  setFixedWidth(380);
  auto* column = columnLayout(this, 12, 16);
  auto* title = headlineLabel("Your own tool", this);
  column->addWidget(title);
  auto* form = new QFormLayout();
  auto field = [this, form](const char* label, const char* placeholder, const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setPlaceholderText(placeholder);
    edit->setObjectName(name);
    form->addRow(label, edit);
    return edit;
  };
  id_ = field("Identifier", "my-cli", "id");
  name_ = field("Name", "My CLI", "displayName");
  command_ = field("Command", "a name in PATH or a full path", "command");
  column->addLayout(form);
  column->addWidget(captionLabel("The tool works at the generic level: it starts in a terminal and its questions are "
                                 "recognised by heuristics. A profile raises the accuracy.",
                                 this));
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = actionButton("Cancel", this);
  buttons->addWidget(cancel);
  add_ = new QPushButton("Add", this);
  add_->setDefault(true);
  buttons->addWidget(add_);
  column->addLayout(buttons);
  add_->setEnabled(false);
  connect(id_, &QLineEdit::textChanged, this, [this](const QString& text) { add_->setEnabled(acceptsIdentifier(text)); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(add_, &QPushButton::clicked, this, [this] {
    if (!acceptsIdentifier(id_->text())) return;
    if (onAdd_) onAdd_(id_->text().toStdString(), name_->text().toStdString(), command_->text().toStdString());
    accept();
  });
}

QLineEdit* AddToolSheet::field(const char* name) const { return findChild<QLineEdit*>(name); }

// --- Section ---

AIToolsSettingsView::AIToolsSettingsView(SettingsParts parts, QWidget* parent) : SettingsSection(std::move(parts), parent) {
  setObjectName("aiToolsSection");
  auto* outer = columnLayout(this, 0);
  auto* column = scrollingColumn(outer, 10, 12);

  column->addWidget(headlineLabel("Found on this computer", this));
  foundText_ = captionLabel("", this);
  foundText_->setObjectName("foundText");
  column->addWidget(foundText_);
  found_ = nestedColumn(column, 4);

  column->addWidget(headlineLabel("Profiles", this));
  profilesText_ = captionLabel("A profile describes how to read the tool's questions: a tool without one works through "
                               "heuristics and is recognised worse.",
                               this);
  profilesText_->setObjectName("profilesText");
  column->addWidget(profilesText_);
  profiles_ = nestedColumn(column, 4);

  rejectedSection_ = new QWidget(this);
  rejectedSection_->setObjectName("notAccepted");
  auto* rejectedColumn = columnLayout(rejectedSection_, 4);
  rejectedColumn->addWidget(headlineLabel("Not accepted", rejectedSection_));
  rejected_ = nestedColumn(rejectedColumn, 4);
  column->addWidget(rejectedSection_);

  column->addWidget(headlineLabel("Transcripts", this));
  auto* transcripts = new QWidget(this);
  auto* transcriptRow = new QHBoxLayout(transcripts);
  transcriptRow->setContentsMargins(0, 2, 0, 2);
  auto* transcriptTexts = new QWidget(transcripts);
  auto* textColumn = columnLayout(transcriptTexts, 2);
  textColumn->addWidget(new QLabel("Transcripts of finished sessions", transcriptTexts));
  textColumn->addWidget(captionLabel("Kept on this computer so they can be read the next day.", transcriptTexts));
  transcriptRow->addWidget(transcriptTexts, 1);
  auto* clear = actionButton("Delete\u2026", transcripts);
  transcriptRow->addWidget(clear);
  column->addWidget(transcripts);
  column->addStretch(1);

  outer->addWidget(horizontalRule(this));
  const auto bar = footBar(outer);
  auto* addTool = bar.button("Add a tool\u2026");
  auto* install = bar.button("Install a profile\u2026");
  bar.row->addStretch(1);
  refresh_ = bar.button("Refresh");

  connect(addTool, &QPushButton::clicked, this, [this] { openAddToolSheet(); });
  connect(install, &QPushButton::clicked, this, [this] { installProfile(); });
  connect(refresh_, &QPushButton::clicked, this, [this] { refresh(); });
  connect(clear, &QPushButton::clicked, this, [this] {
    SettingsConfirmation question;
    question.title = "Delete the transcripts of finished sessions?";
    question.message = "Live sessions stay. There will be nothing to recover the deleted ones from.";
    question.destructiveButton = "Delete";
    if (!parts_.desktop->confirm(this, question)) return;
    auto tools = parts_.aiTools;
    act([tools] { return tools->clearArchive(); });
  });
  renderView(parts_.aiTools ? parts_.aiTools->state() : AIToolsOwner::State{});
}

void AIToolsSettingsView::act(std::function<concurrency::Async<void>()> action) {
  if (!parts_.aiTools) return;
  tasks_.run(std::move(action), [this] { renderView(parts_.aiTools->state()); });
  // The search, once it starts, shows as it runs.
  renderView(parts_.aiTools->state());
}

void AIToolsSettingsView::refresh() {
  auto tools = parts_.aiTools;
  if (!tools) return;
  act([tools] { return tools->refresh(); });
  // The refresh marks the search a moment later; "Refresh" waits for its end.
  refresh_->setEnabled(false);
}

void AIToolsSettingsView::appeared() {
  auto tools = parts_.aiTools;
  if (!tools) return;
  tasks_.whileShown(std::function<concurrency::Async<void>(concurrency::CancelToken)>(
                        [tools](concurrency::CancelToken) { return tools->refresh(); }),
                    [this] { renderView(parts_.aiTools->state()); });
  refresh_->setEnabled(false);
}

void AIToolsSettingsView::renderView(const AIToolsOwner::State& state) {
  refresh_->setEnabled(!state.isSearching);
  foundText_->setVisible(state.tools.empty());
  foundText_->setText(state.isSearching ? "Looking for tools\u2026"
                                        : "No known CLI was found. Add your own \u2014 it works on equal terms with the rest.");
  profilesText_->setVisible(state.profiles.profiles.empty());
  rejectedSection_->setVisible(!state.profiles.rejected.empty());
  if (shown_ && shown_->tools == state.tools && shown_->customTools == state.customTools &&
      shown_->profiles == state.profiles) {
    shown_ = state;
    return;
  }
  shown_ = state;

  clearLayout(found_);
  for (const auto& tool : state.tools) {
    auto* row = new QWidget(this);
    row->setObjectName(QString("tool:") + qstring(tool.id.rawValue));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(10);
    line->addWidget(symbolLabel("sparkles", ShellColor::secondary(), row));
    auto* texts = new QWidget(row);
    auto* column = columnLayout(texts, 2);
    column->addWidget(plainLabel(tool.displayName, texts));
    auto* version = captionLabel(tool.version ? "version " + tool.version->rawValue : "does not report a version", texts);
    version->setObjectName("version");
    column->addWidget(version);
    line->addWidget(texts, 1);
    auto* badge = new QLabel(qstring(qv::rawValue(tool.capabilities.tier)), row);
    badge->setObjectName("tier");
    badge->setStyleSheet("QLabel { background: rgba(0,0,0,24); border-radius: 7px; padding: 2px 6px; }");
    styleCaption(badge, QColor(60, 60, 60));
    line->addWidget(badge);
    const bool custom = std::any_of(state.customTools.begin(), state.customTools.end(),
                                    [&tool](const ai::KnownTool& known) { return known.id == tool.id.rawValue; });
    if (custom) {
      auto* remove = actionButton("Remove", row);
      line->addWidget(remove);
      connect(remove, &QPushButton::clicked, remove, [this, id = tool.id.rawValue] {
        auto tools = parts_.aiTools;
        act([tools, id]() -> concurrency::Async<void> {
          // No confirmation: the tool is only a name and a command.
          co_await tools->removeCustomTool(id);
        });
      });
    }
    found_->addWidget(row);
  }

  clearLayout(profiles_);
  for (const auto& profile : state.profiles.profiles) {
    auto* row = new QWidget(this);
    row->setObjectName(QString("profile:") + qstring(profile.tool));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    auto* texts = new QWidget(row);
    auto* column = columnLayout(texts, 2);
    column->addWidget(plainLabel(profile.displayName.value_or(profile.tool), texts));
    const auto patterns = profile.patterns.approval.size();
    auto* count = captionLabel(patterns == 0 ? "no patterns \u2014 the level stays generic"
                                             : fmt::format("{} request patterns", patterns),
                               texts);
    count->setObjectName("patterns");
    column->addWidget(count);
    line->addWidget(texts, 1);
    auto* remove = actionButton("Delete", row);
    line->addWidget(remove);
    connect(remove, &QPushButton::clicked, remove, [this, tool = profile.tool] {
      auto tools = parts_.aiTools;
      act([tools, tool] { return tools->removeProfile(tool); });
    });
    profiles_->addWidget(row);
  }

  clearLayout(rejected_);
  for (const auto& rejected : state.profiles.rejected) {
    auto* entry = new QWidget(this);
    entry->setObjectName(QString("rejected:") + qstring(rejected.name));
    auto* column = columnLayout(entry, 3);
    auto* name = new SymbolLabel(entry);
    name->set(rejected.name, "exclamationmark.triangle.fill", ShellColor::orange());
    column->addWidget(name);
    for (const auto& issue : rejected.issues) {
      auto* line = captionLabel(issue.text(), entry);
      styleMonospace(line);
      line->setTextInteractionFlags(Qt::TextSelectableByMouse);
      column->addWidget(line);
    }
    rejected_->addWidget(entry);
  }
}

void AIToolsSettingsView::openAddToolSheet() {
  if (sheet_) sheet_->deleteLater();
  sheet_ = new AddToolSheet(
      [this](std::string id, std::string name, std::string command) {
        auto tools = parts_.aiTools;
        act([tools, id = std::move(id), name = std::move(name), command = std::move(command)] {
          return tools->addCustomTool(id, name, command);
        });
      },
      this);
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  sheet_->open();
}

void AIToolsSettingsView::installProfile() {
  auto tools = parts_.aiTools;
  if (!tools) return;
  auto file = parts_.desktop->chooseFile(this, "Check", "Choose a profile file. Before installing you see what it will run.",
                                         "JSON files (*.json)");
  if (!file) return;
  tasks_.run<std::optional<std::string>>([tools, file = *file] { return tools->installProfile(file); },
                                         [this](std::optional<std::string> notice) {
                                           renderView(parts_.aiTools->state());
                                           if (notice) parts_.desktop->notice(this, "Profile", *notice);
                                         });
}

}  // namespace qv::app
