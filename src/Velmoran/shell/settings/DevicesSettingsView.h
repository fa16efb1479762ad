// The Devices section: every paired device, revoked ones too, with the devices it delegated to under it;
// a name of the owner's own for each (the rename sheet) and revocation after a confirmation that names
// the delegated devices losing access with it.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <functional>

#include "SecurityKit/TrustStore.h"
#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/settings/SettingsSection.h"

class QVBoxLayout;

namespace qv::app {

class RenameDeviceSheet final : public QDialog {
 public:
  RenameDeviceSheet(const security::TrustedDevice& device, std::function<void(std::string)> save, QWidget* parent);
  QLineEdit* nameField() const { return name_; }

 private:
  QLineEdit* name_;
};

class DevicesSettingsView final : public SettingsSection {
 public:
  DevicesSettingsView(SettingsParts parts, QWidget* parent = nullptr);
  void render(const AgentSnapshot& snapshot) override;
  RenameDeviceSheet* renameSheet() const { return rename_; }

  // The row's second line: "access revoked", or when it was last seen, "by delegation · " in front for a
  // delegate.
  static std::string statusLine(const security::TrustedDevice& device, bool isDelegate,
                                const std::function<std::string(Timestamp)>& dateAndShortTime);
  // The revocation's message, naming the unrevoked devices that lose access with `device`.
  static std::string revocationMessage(const security::TrustedDevice& device,
                                       const std::vector<security::TrustedDevice>& devices);

 protected:
  void appeared() override;

 private:
  QWidget* deviceRow(const security::TrustedDevice& device, bool isDelegate);
  void askToRevoke(const security::TrustedDevice& device);

  EmptyState* empty_;
  QWidget* list_;
  QVBoxLayout* rows_;
  QPointer<RenameDeviceSheet> rename_;
  std::optional<std::vector<security::TrustedDevice>> shown_;
};

}  // namespace qv::app
