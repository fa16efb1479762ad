// What the settings sections ask of the desktop: open and save panels, confirmations and notices, links,
// files and folders handed to the file manager, and the clipboard. The system's form uses Qt's dialogs,
// the file manager's ShowItems call over D-Bus and the desktop's default applications; tests answer with
// their own.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>

class QWidget;

namespace qv::app {

// A question whose first button is destructive; "Cancel" (or the title bar's close) refuses.
struct SettingsConfirmation {
  std::string title;
  std::string message;
  std::string destructiveButton;
  std::string cancelButton = "Cancel";
};

class SettingsDesktop {
 public:
  virtual ~SettingsDesktop() = default;
  // None when the owner cancelled.
  virtual std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& prompt,
                                                            const QString& message) = 0;
  // `filter` as Qt writes name filters ("JSON files (*.json)").
  virtual std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& prompt, const QString& message,
                                                          const QString& filter) = 0;
  virtual std::optional<std::filesystem::path> chooseSaveFile(QWidget* parent, const QString& suggestedName,
                                                              const QString& filter) = 0;
  // True only for the destructive button.
  virtual bool confirm(QWidget* parent, const SettingsConfirmation& question) = 0;
  // An alert with one button, "Got it".
  virtual void notice(QWidget* parent, const std::string& title, const std::string& text) = 0;
  virtual void openUrl(const std::string& url) = 0;
  virtual void openFile(const std::filesystem::path& file) = 0;
  // A file manager window with the item itself selected.
  virtual void reveal(const std::filesystem::path& item) = 0;
  virtual void copyText(const std::string& text) = 0;
};

class SystemSettingsDesktop final : public SettingsDesktop {
 public:
  std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& prompt,
                                                    const QString& message) override;
  std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& prompt, const QString& message,
                                                  const QString& filter) override;
  std::optional<std::filesystem::path> chooseSaveFile(QWidget* parent, const QString& suggestedName,
                                                      const QString& filter) override;
  bool confirm(QWidget* parent, const SettingsConfirmation& question) override;
  void notice(QWidget* parent, const std::string& title, const std::string& text) override;
  void openUrl(const std::string& url) override;
  void openFile(const std::filesystem::path& file) override;
  void reveal(const std::filesystem::path& item) override;
  void copyText(const std::string& text) override;
};

// Writes `text` as UTF-8 to `file`, replacing it in one step; false when that failed.
bool writeTextAtomically(const std::filesystem::path& file, const std::string& text);

}  // namespace qv::app
