// The AI tools section: the tools found on this computer with the level the agent drives each at, the
// owner's own tools, the installed profiles and the refused profile files, and the transcripts of finished
// sessions; with the add-tool sheet.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <functional>

#include "Velmoran/app/AIToolsOwner.h"
#include "Velmoran/shell/settings/SettingsSection.h"

class QVBoxLayout;

namespace qv::app {

// "Your own tool": an identifier, a name and a command; "Add" only for an identifier that is not blank.
class AddToolSheet final : public QDialog {
 public:
  using Add = std::function<void(std::string id, std::string displayName, std::string command)>;
  AddToolSheet(Add add, QWidget* parent);
  QLineEdit* field(const char* name) const;
  QPushButton* addButton() const { return add_; }
  // Spaces, other space characters and tabs at both ends are not an identifier; line breaks are.
  static bool acceptsIdentifier(const QString& id);

 private:
  Add onAdd_;
  QLineEdit* id_;
  QLineEdit* name_;
  QLineEdit* command_;
  QPushButton* add_;
};

class AIToolsSettingsView final : public SettingsSection {
 public:
  AIToolsSettingsView(SettingsParts parts, QWidget* parent = nullptr);
  void renderView(const AIToolsOwner::State& state);
  AddToolSheet* addToolSheet() const { return sheet_; }
  void openAddToolSheet();
  void installProfile();

 protected:
  void appeared() override;

 private:
  // Runs an action of the owner, then draws what it left.
  void act(std::function<concurrency::Async<void>()> action);
  void refresh();

  QVBoxLayout* found_;
  QLabel* foundText_;
  QVBoxLayout* profiles_;
  QLabel* profilesText_;
  QWidget* rejectedSection_;
  QVBoxLayout* rejected_;
  QPushButton* refresh_;
  QPointer<AddToolSheet> sheet_;
  std::optional<AIToolsOwner::State> shown_;
};

}  // namespace qv::app
