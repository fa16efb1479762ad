// The desktop's panels, alerts, default applications, file manager and clipboard.
#include "Velmoran/shell/settings/SettingsDesktop.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>

#include "Velmoran/shell/ShellWidgets.h"

namespace qv::app {

namespace {

std::filesystem::path localPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// A panel shown from a settings window comes to the front of the desktop first.
void raise(QWidget* parent) {
  if (!parent) return;
  if (auto* window = parent->window()) {
    window->raise();
    window->activateWindow();
  }
}

}  // namespace

std::optional<std::filesystem::path> SystemSettingsDesktop::chooseFolder(QWidget* parent, const QString& prompt,
                                                                         const QString& message) {
  raise(parent);
  QFileDialog panel(parent, message);
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly, true);
  panel.setLabelText(QFileDialog::Accept, prompt);
  if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
  return localPath(panel.selectedFiles().front());
}

std::optional<std::filesystem::path> SystemSettingsDesktop::chooseFile(QWidget* parent, const QString& prompt,
                                                                       const QString& message, const QString& filter) {
  raise(parent);
  QFileDialog panel(parent, message);
  panel.setFileMode(QFileDialog::ExistingFile);
  panel.setNameFilter(filter);
  panel.setLabelText(QFileDialog::Accept, prompt);
  if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
  return localPath(panel.selectedFiles().front());
}

std::optional<std::filesystem::path> SystemSettingsDesktop::chooseSaveFile(QWidget* parent,
                                                                           const QString& suggestedName,
                                                                           const QString& filter) {
  QFileDialog panel(parent);
  panel.setAcceptMode(QFileDialog::AcceptSave);
  panel.setNameFilter(filter);
  panel.selectFile(suggestedName);
  if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
  return localPath(panel.selectedFiles().front());
}

bool SystemSettingsDesktop::confirm(QWidget* parent, const SettingsConfirmation& question) {
  QMessageBox box(parent);
  box.setIcon(QMessageBox::Warning);
  box.setTextFormat(Qt::PlainText);
  box.setText(qstring(question.title));
  box.setInformativeText(qstring(question.message));
  auto* destructive = box.addButton(qstring(question.destructiveButton), QMessageBox::DestructiveRole);
  auto* cancel = box.addButton(qstring(question.cancelButton), QMessageBox::RejectRole);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  // The informative text's label takes no format of the alert's own; it may hold a device's words.
  for (auto* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  box.exec();
  return box.clickedButton() == destructive;
}

void SystemSettingsDesktop::notice(QWidget* parent, const std::string& title, const std::string& text) {
  QMessageBox box(parent);
  box.setTextFormat(Qt::PlainText);
  box.setText(qstring(title));
  box.setInformativeText(qstring(text));
  box.addButton("Got it", QMessageBox::AcceptRole);
  // What a profile file's issues say is shown as written.
  for (auto* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  box.exec();
}

void SystemSettingsDesktop::openUrl(const std::string& url) { QDesktopServices::openUrl(QUrl(qstring(url))); }

void SystemSettingsDesktop::openFile(const std::filesystem::path& file) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(pathText(file)));
}

void SystemSettingsDesktop::reveal(const std::filesystem::path& item) {
  // The file manager's own call selects the item; without one, the folder above it is opened.
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{QUrl::fromLocalFile(pathText(item)).toString()} << QString();
  auto bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    const auto reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(pathText(item.parent_path())));
}

void SystemSettingsDesktop::copyText(const std::string& text) {
  if (auto* clipboard = QApplication::clipboard()) {
    clipboard->clear();
    clipboard->setText(qstring(text));
  }
}

bool writeTextAtomically(const std::filesystem::path& file, const std::string& text) {
  QSaveFile out(pathText(file));
  if (!out.open(QIODevice::WriteOnly)) return false;
  if (out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    out.cancelWriting();
    return false;
  }
  return out.commit();
}

}  // namespace qv::app
