// The Servers section: the owner's rendezvous servers in the order devices try them, each with its roles,
// pinned key, presence, last speed and update advice; the add form and the inline rename form; reordering
// by dragging; the speed check; and the catalogue of the publisher's nodes below.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <optional>
#include <set>

#include "Velmoran/model/ServersSettingsModel.h"
#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/settings/SettingsSection.h"

class QVBoxLayout;
class QHBoxLayout;

namespace qv::app {

class NodeCatalogView;

class RendezvousSettingsView final : public SettingsSection {
 public:
  static constexpr std::chrono::seconds liveRefresh{3};

  RendezvousSettingsView(SettingsParts parts, QWidget* parent = nullptr);
  void renderView(const ServersView& view);
  const ServersView& shown() const { return view_; }

  // The forms' shared fields and state, as the section's view state.
  struct Form {
    QLineEdit* host = nullptr;
    QLineEdit* port = nullptr;
    std::map<domain::RendezvousRole, QCheckBox*> roles;
    QLineEdit* fingerprint = nullptr;
    QPushButton* add = nullptr;
  };
  const Form& addForm() const { return form_; }
  QLineEdit* nameField() const { return name_; }
  QLineEdit* regionField() const { return region_; }
  QLabel* flagPreview() const { return flag_; }
  bool isAdding() const { return isAdding_; }
  std::optional<std::int64_t> editing() const { return editing_; }
  QListWidget* list() const { return list_; }
  NodeCatalogView* catalogue() const { return catalogue_; }

  void beginAdding();
  void addServer();
  void resetForm();
  void beginEditing(std::int64_t position);
  void cancelEditing();
  void saveName(std::int64_t position);
  void toggleReveal(std::int64_t position);
  void removeServer(std::int64_t position);
  // A drop of the entry at `from` before the entry that was at `to` (the count of entries: at the end).
  void moveServer(std::int64_t from, std::int64_t to);

 protected:
  void appeared() override;
  void disappeared() override;

 private:
  void rebuild();
  QWidget* entryRow(std::int64_t position, const domain::RendezvousEndpoint& endpoint);
  QWidget* renameForm(std::int64_t position, const domain::RendezvousEndpoint& endpoint);
  QWidget* nameLine(QWidget* parent, bool forAdding);
  void refreshLive();
  void renderFlag();
  void syncLiveTimer();

  std::shared_ptr<ServersSettingsModel> model_;
  ServersView view_;
  bool built_ = false;
  bool isAdding_ = false;
  std::optional<std::int64_t> editing_;
  std::set<std::int64_t> revealed_;
  bool liveLoading_ = false;
  QTimer liveTimer_;

  EmptyState* empty_;
  QListWidget* list_;
  SymbolLabel* failure_;
  QWidget* buttonRow_;
  QPushButton* speed_;
  QLabel* orderNote_;
  QWidget* guideLine_;
  QWidget* addFormWidget_;
  Form form_;
  QLineEdit* name_;
  QLineEdit* region_;
  QLabel* flag_;
  NodeCatalogView* catalogue_;
};

}  // namespace qv::app
