// The Databases part of the Workspaces section: the saved PostgreSQL and MySQL connections with their
// permission to change data, the servers found on this computer that are not saved yet, and the editor
// sheet in which a connection is written, tested and saved.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "Velmoran/model/DatabaseConnectionsModel.h"
#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/settings/SettingsSection.h"

class QVBoxLayout;

namespace qv::app {

// What the editor opens with.
struct DatabaseEditorDraft {
  databases::DatabaseConnectionEntry entry;
  std::optional<std::string> password;
  bool isNew = true;
};

class DatabaseConnectionEditor final : public QDialog {
 public:
  DatabaseConnectionEditor(std::shared_ptr<DatabaseConnectionsModel> model, DatabaseEditorDraft draft,
                           SettingsParts parts, QWidget* parent);

  // The entry as it would be tested and saved: the port read from its text, name and host trimmed.
  databases::DatabaseConnectionEntry normalizedEntry() const;
  // None for a saved connection whose field is left empty: the stored password stays.
  std::optional<std::string> passwordToSend() const;
  // "Password (saved; leave empty to keep)" once the stored password is known to exist, else "Password".
  QString passwordLabel() const;
  const std::optional<DatabaseProbeOutcome>& probe() const { return probe_; }
  bool isProbing() const { return isProbing_; }
  QLineEdit* field(const char* name) const;

  void test();
  void save();
  void chooseRootCertificate();

  // "5432" (with spaces and tabs around it, or a sign) reads as 5432; anything else as 0.
  static std::int64_t portNumber(std::string_view text);

 private:
  void refreshState();
  void showProbe();

  std::shared_ptr<DatabaseConnectionsModel> model_;
  SettingsParts parts_;
  SettingsTasks tasks_;
  bool isNew_;
  databases::DatabaseConnectionEntry entry_;
  std::optional<DatabaseProbeOutcome> probe_;
  bool isProbing_ = false;
  bool hasStoredPassword_ = false;

  QLineEdit* name_;
  QComboBox* engine_;
  QLineEdit* host_;
  QLineEdit* port_;
  QLineEdit* database_;
  QLineEdit* user_;
  QLabel* passwordTitle_;
  QLineEdit* password_;
  QComboBox* encryption_;
  QWidget* certificateRow_;
  QLabel* certificateText_;
  QPushButton* removeCertificate_;
  QCheckBox* allowsChanges_;
  QWidget* result_;
  QPushButton* test_;
  QProgressBar* probing_;
  QPushButton* save_;
};

class DatabaseConnectionsSettingsView final : public SettingsSection {
 public:
  DatabaseConnectionsSettingsView(SettingsParts parts, QWidget* parent = nullptr);
  void renderView(const DatabaseConnectionsView& view);
  // The open editor, if any.
  DatabaseConnectionEditor* editor() const { return editor_; }
  void openEditor(DatabaseEditorDraft draft);
  // A fresh connection to 127.0.0.1:5432 for this computer's user.
  static DatabaseEditorDraft newDraft();

 protected:
  void appeared() override;

 private:
  void reload();
  QWidget* connectionRow(const databases::DatabaseConnectionEntry& entry);
  QWidget* foundRow(const FoundDatabaseConnection& found);

  std::shared_ptr<DatabaseConnectionsModel> model_;
  SymbolLabel* banner_;
  QLabel* emptyLine_;
  QWidget* header_;
  QVBoxLayout* rows_;
  QLabel* foundTitle_;
  QVBoxLayout* found_;
  QPointer<DatabaseConnectionEditor> editor_;
  std::optional<DatabaseConnectionsView> shown_;
};

}  // namespace qv::app
