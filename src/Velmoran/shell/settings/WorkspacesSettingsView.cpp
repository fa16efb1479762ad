// The shared folders, their rules, and the part picker.
#include "Velmoran/shell/settings/WorkspacesSettingsView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velmoran/model/AgentModel.h"
#include "Velmoran/model/SettingsTexts.h"
#include "Velmoran/shell/SymbolIcons.h"
#include "Velmoran/shell/settings/DatabaseConnectionsSettingsView.h"

namespace qv::app {

namespace {

constexpr int switchColumn = 84;

QCheckBox* columnSwitch(const QString& label, const QString& tooltip, QWidget* parent) {
  auto* box = new QCheckBox(parent);
  box->setAccessibleName(label);
  box->setToolTip(tooltip);
  box->setObjectName(label);
  return box;
}

QWidget* centred(QWidget* inner, QWidget* parent) {
  auto* cell = new QWidget(parent);
  cell->setFixedWidth(switchColumn);
  auto* layout = new QHBoxLayout(cell);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(inner, 0, Qt::AlignCenter);
  return cell;
}

}  // namespace

WorkspacesSettingsView::WorkspacesSettingsView(SettingsParts parts, QWidget* parent)
    : SettingsSection(std::move(parts), parent) {
  setObjectName("workspacesSection");
  auto* outer = columnLayout(this, 0);

  auto* pickerRow = new QWidget(this);
  auto* pickerLayout = new QHBoxLayout(pickerRow);
  pickerLayout->setContentsMargins(0, 6, 0, 6);
  pickerLayout->addStretch(1);
  picker_ = new QButtonGroup(this);
  int id = 0;
  for (const char* title : {"Folders", "Databases"}) {
    auto* button = actionButton(title, pickerRow);
    button->setCheckable(true);
    picker_->addButton(button, id++);
    pickerLayout->addWidget(button);
  }
  pickerLayout->addStretch(1);
  picker_->button(0)->setChecked(true);
  outer->addWidget(pickerRow);

  parts_stack_ = new QStackedWidget(this);
  outer->addWidget(parts_stack_, 1);

  folders_ = new QWidget(parts_stack_);
  auto* foldersColumn = columnLayout(folders_, 0);
  header_ = new QWidget(folders_);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(12, 4, 12, 0);
  headerRow->addStretch(1);
  for (const char* title : {"Write", "Take files out"}) {
    auto* label = new QLabel(title, header_);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(switchColumn);
    styleCaption(label, ShellColor::secondary());
    headerRow->addWidget(label);
  }
  headerRow->addSpacing(16);
  foldersColumn->addWidget(header_);
  empty_ = new EmptyState(folders_);
  empty_->set("folder.badge.plus", "No workspaces", "Add a project folder \u2014 only its contents will be reachable from devices.");
  foldersColumn->addWidget(empty_, 1);
  auto* scroll = scrollArea(folders_);
  list_ = scroll;
  rows_ = scrolledColumn(scroll, 10);
  rows_->setContentsMargins(12, 4, 12, 4);
  foldersColumn->addWidget(scroll, 1);
  foldersColumn->addWidget(horizontalRule(folders_));
  const auto bar = footBar(foldersColumn);
  auto* add = bar.button("Add a folder\u2026");
  bar.row->addStretch(1);
  parts_stack_->addWidget(folders_);

  databases_ = new DatabaseConnectionsSettingsView(parts_, parts_stack_);
  parts_stack_->addWidget(databases_);

  connect(add, &QPushButton::clicked, this, [this] { chooseWorkspaceFolder(); });
  connect(picker_, &QButtonGroup::idClicked, this, [this](int picked) { showPart(picked == 0 ? Part::folders : Part::databases); });
  rebuild({});
}

void WorkspacesSettingsView::showPart(Part part) {
  part_ = part;
  picker_->button(part == Part::folders ? 0 : 1)->setChecked(true);
  parts_stack_->setCurrentIndex(part == Part::folders ? 0 : 1);
  if (part == Part::folders && isVisible()) foldersAppeared();
}

void WorkspacesSettingsView::appeared() {
  if (part_ == Part::folders) foldersAppeared();
}

void WorkspacesSettingsView::foldersAppeared() {
  auto model = parts_.model;
  tasks_.whileShown(std::function<concurrency::Async<void>(concurrency::CancelToken)>(
      [model](concurrency::CancelToken) { return model->reloadWorkspaces(); }));
}

void WorkspacesSettingsView::render(const AgentSnapshot& snapshot) {
  SettingsSection::render(snapshot);
  if (shown_ && *shown_ == snapshot.workspaces) return;
  rebuild(snapshot.workspaces);
}

void WorkspacesSettingsView::rebuild(const std::vector<contracts::WorkspaceDTO>& workspaces) {
  shown_ = workspaces;
  clearLayout(rows_);
  const bool empty = workspaces.empty();
  empty_->setVisible(empty);
  header_->setVisible(!empty);
  list_->setVisible(!empty);
  for (const auto& workspace : workspaces) rows_->addWidget(workspaceRow(workspace));
  rows_->addStretch(1);
}

QWidget* WorkspacesSettingsView::workspaceRow(const contracts::WorkspaceDTO& workspace) {
  const domain::WorkspaceID id{workspace.id};
  auto* block = new QWidget(list_);
  block->setObjectName(QString("workspace:") + qstring(workspace.displayName));
  auto* column = columnLayout(block, 3);

  auto* line = new QWidget(block);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(symbolLabel(workspace.isAvailable ? "folder" : "folder.badge.questionmark",
                             workspace.isAvailable ? QColor(60, 60, 60) : ShellColor::secondary(), line));
  auto* texts = new QWidget(line);
  auto* textColumn = columnLayout(texts, 1);
  textColumn->addWidget(plainLabel(workspace.displayName, texts));
  auto* summary = captionLabel(workspace.isAvailable ? SettingsTexts::workspaceSummary(workspace) : "the folder is unavailable",
                               texts);
  summary->setObjectName("summary");
  textColumn->addWidget(summary);
  row->addWidget(texts, 1);

  auto* write = columnSwitch("Write", "Allow changing files in this workspace", line);
  write->setChecked(workspace.isWritable);
  write->setEnabled(workspace.isAvailable);
  row->addWidget(centred(write, line));
  auto* exports = columnSwitch("Take files out",
                               "Allow files of this workspace to leave this computer: to be kept on the device and "
                               "passed to other apps. Off \u2014 files are shown only while connected, cannot be "
                               "shared, and what was kept earlier is deleted.",
                               line);
  exports->setChecked(SettingsTexts::exportsAllowed(workspace));
  exports->setEnabled(workspace.isAvailable);
  row->addWidget(centred(exports, line));
  auto* remove = symbolButton("minus.circle", "Remove the workspace", line);
  row->addWidget(remove);
  column->addWidget(line);

  // A switch shows the model's value: a change shows once the model has the new list.
  connect(write, &QCheckBox::clicked, write, [this, write, id](bool on) {
    write->setChecked(!on);
    parts_.front->setWorkspaceWritable(on, id);
  });
  connect(exports, &QCheckBox::clicked, exports, [this, exports, id](bool on) {
    exports->setChecked(!on);
    parts_.front->setWorkspaceAllowsExport(on, id);
  });
  connect(remove, &QToolButton::clicked, remove, [this, id] { parts_.front->removeWorkspace(id); });

  auto* rules = new QWidget(block);
  auto* rulesColumn = columnLayout(rules, 2);
  rulesColumn->setContentsMargins(26, 0, 0, 0);
  for (const auto& rule : workspace.accessRules.value_or(std::vector<contracts::AccessRuleDTO>{})) {
    auto* ruleLine = new QWidget(rules);
    auto* ruleRow = new QHBoxLayout(ruleLine);
    ruleRow->setContentsMargins(0, 0, 0, 0);
    ruleRow->setSpacing(6);
    ruleRow->addWidget(symbolLabel(rule.isWritable ? "pencil" : "lock", ShellColor::secondary(), ruleLine, 12));
    auto* path = plainLabel(SettingsTexts::ruleText(rule), ruleLine);
    styleCaption(path, QColor(60, 60, 60));
    ruleRow->addWidget(path);
    ruleRow->addWidget(captionLabel(rule.isWritable ? "write" : "read only", ruleLine));
    ruleRow->addStretch(1);
    auto* removeRule = symbolButton("xmark.circle", "Remove the rule", ruleLine);
    ruleRow->addWidget(removeRule);
    rulesColumn->addWidget(ruleLine);
    connect(removeRule, &QToolButton::clicked, removeRule, [this, id, components = rule.pathComponents] {
      parts_.front->removeAccessRule(components, id);
    });
  }
  auto* links = new QWidget(rules);
  auto* linkRow = new QHBoxLayout(links);
  linkRow->setContentsMargins(0, 0, 0, 0);
  auto addLink = [&](const char* title, bool writable) {
    auto* button = actionButton(title, links);
    button->setFlat(true);
    linkRow->addWidget(button);
    connect(button, &QPushButton::clicked, button, [this, workspace, writable] { chooseRuleFolder(workspace, writable); });
  };
  addLink("Read-only folder\u2026", false);
  if (!workspace.isWritable) addLink("Writable folder\u2026", true);
  linkRow->addStretch(1);
  links->setEnabled(workspace.isAvailable);
  rulesColumn->addWidget(links);
  if (SettingsTexts::hasProtectedFolders(workspace)) {
    auto* note = new SymbolLabel(rules);
    note->setObjectName("protectedNote");
    // The terminal of such a workspace runs in a user namespace of its own, where no program gains rights.
    note->set("In the terminal of this workspace sudo does not work \u2014 the price of protected folders being "
              "unchangeable from there too.",
              "info.circle", ShellColor::secondary());
    styleCaption(note->text(), ShellColor::secondary());
    rulesColumn->addWidget(note);
  }
  column->addWidget(rules);
  return block;
}

void WorkspacesSettingsView::chooseWorkspaceFolder() {
  auto folder = parts_.desktop->chooseFolder(this, "Add", "Choose a project folder");
  if (folder) parts_.front->addWorkspace(*folder);
}

void WorkspacesSettingsView::chooseRuleFolder(const contracts::WorkspaceDTO& workspace, bool writable) {
  auto folder = parts_.desktop->chooseFolder(this, "Choose",
                                             writable ? "A folder that is writable" : "A folder that cannot be changed");
  if (folder) parts_.front->addAccessRule(*folder, domain::WorkspaceID{workspace.id}, writable);
}

}  // namespace qv::app
