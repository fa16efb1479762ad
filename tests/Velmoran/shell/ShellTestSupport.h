// What the shell's tests share: one QApplication on the offscreen platform, a front end that records the
// owner's actions and publishes the snapshots a test hands it, widget look-ups by visible text, and
// reading a QR image back with zbarimg.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Velmoran/model/AgentFrontEnd.h"
#include "support/TemporaryFolder.h"

namespace qv::app::testing {

inline QApplication& application() {
  static QApplication* instance = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "velmoran_shell_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *instance;
}

// Runs what is queued for the user-interface thread.
inline void pump() {
  for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
}

class RecordingFrontEnd final : public AgentFrontEnd {
 public:
  RecordingFrontEnd() : current_(std::make_shared<const AgentSnapshot>()) {}

  // Publishes the snapshot to every subscriber, on the calling thread.
  void publish(AgentSnapshot snapshot) {
    std::vector<SnapshotHandler> handlers;
    {
      std::lock_guard lock(mutex_);
      current_ = std::make_shared<const AgentSnapshot>(std::move(snapshot));
      for (const auto& [key, handler] : handlers_) handlers.push_back(handler);
    }
    for (const auto& handler : handlers) handler(current_);
  }
  // How often each action was started, by name.
  int count(const std::string& action) const {
    std::lock_guard lock(mutex_);
    auto found = calls_.find(action);
    return found == calls_.end() ? 0 : found->second;
  }
  std::vector<bool> startAtLoginRequests;
  std::vector<HostPermission> requested;
  std::vector<HostPermission> settingsOpened;
  // The `finished` callbacks of invitations still being made.
  std::vector<std::function<void()>> pendingInvitations;

  std::shared_ptr<const AgentSnapshot> snapshot() const override {
    std::lock_guard lock(mutex_);
    return current_;
  }
  SnapshotSubscription subscribe(SnapshotHandler handler) override {
    std::shared_ptr<const AgentSnapshot> now;
    int key = 0;
    {
      std::lock_guard lock(mutex_);
      key = next_++;
      handlers_[key] = handler;
      now = current_;
    }
    handler(now);
    return SnapshotSubscription([this, key] {
      std::lock_guard lock(mutex_);
      handlers_.erase(key);
    });
  }
  void createInvitation() override { record("createInvitation"); }
  void createInvitationThen(std::function<void()> finished) override {
    record("createInvitation");
    pendingInvitations.push_back(std::move(finished));
  }
  void endPairing() override { record("endPairing"); }
  void confirmPairing() override { record("confirmPairing"); }
  void rejectPairing() override { record("rejectPairing"); }
  void revokeDevice(domain::DeviceID) override { record("revokeDevice"); }
  void setDeviceName(domain::DeviceID, std::optional<std::string>) override { record("setDeviceName"); }
  void setTerminalIdleTimeout(IdleTimeout) override { record("setTerminalIdleTimeout"); }
  void setKeepsScreenUnlocked(bool) override { record("setKeepsScreenUnlocked"); }
  void setDeviceLimit(std::int64_t) override { record("setDeviceLimit"); }
  void setRequiresDeviceLocation(bool) override { record("setRequiresDeviceLocation"); }
  void setAbility(domain::AgentAbility, bool) override { record("setAbility"); }
  void setStartAtLogin(bool enabled) override {
    record("setStartAtLogin");
    startAtLoginRequests.push_back(enabled);
  }
  void refreshStartAtLogin() override { record("refreshStartAtLogin"); }
  void refreshHostPermissions() override { record("refreshHostPermissions"); }
  void requestHostPermission(HostPermission permission) override {
    record("requestHostPermission");
    requested.push_back(permission);
  }
  void openHostPermissionSettings(HostPermission permission) override {
    record("openHostPermissionSettings");
    settingsOpened.push_back(permission);
  }
  void finishPermissionsIntroduction() override { record("finishPermissionsIntroduction"); }
  void setAccessFilter(agent::AccessQuery) override { record("setAccessFilter"); }
  void setAccessJournalEnabled(bool) override { record("setAccessJournalEnabled"); }
  void exportAccessJournal(ExportHandler) override { record("exportAccessJournal"); }
  void setDiagnosticsDetailed(bool) override { record("setDiagnosticsDetailed"); }
  std::filesystem::path diagnosticsLogPath() const override { return {}; }
  void addWorkspace(std::filesystem::path) override { record("addWorkspace"); }
  void setWorkspaceWritable(bool, domain::WorkspaceID) override { record("setWorkspaceWritable"); }
  void setWorkspaceAllowsExport(bool, domain::WorkspaceID) override { record("setWorkspaceAllowsExport"); }
  void addAccessRule(std::filesystem::path, domain::WorkspaceID, bool) override { record("addAccessRule"); }
  void removeAccessRule(std::vector<std::string>, domain::WorkspaceID) override { record("removeAccessRule"); }
  void removeWorkspace(domain::WorkspaceID) override { record("removeWorkspace"); }
  void refreshNodes(std::function<void()>) override { record("refreshNodes"); }
  void checkNodeSpeeds(std::function<void()>) override { record("checkNodeSpeeds"); }

 private:
  void record(const std::string& action) {
    std::lock_guard lock(mutex_);
    ++calls_[action];
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const AgentSnapshot> current_;
  std::map<int, SnapshotHandler> handlers_;
  int next_ = 0;
  std::map<std::string, int> calls_;
};

// The widgets of type W under `root` whose text is `text` (visible or not).
template <class W>
std::vector<W*> withText(QWidget* root, const QString& text) {
  std::vector<W*> found;
  for (auto* widget : root->findChildren<W*>()) {
    if (widget->text() == text) found.push_back(widget);
  }
  return found;
}

// The one button titled `text` under `root` that is shown; fails the test when there is none or several.
inline QAbstractButton* shownButton(QWidget* root, const QString& text) {
  QAbstractButton* shown = nullptr;
  int count = 0;
  for (auto* button : withText<QAbstractButton>(root, text)) {
    if (button->isVisibleTo(root)) {
      shown = button;
      ++count;
    }
  }
  EXPECT_EQ(count, 1) << "buttons titled " << text.toStdString();
  return shown;
}

// Whether a label under `root` showing exactly `text` is shown.
inline bool showsLabel(QWidget* root, const QString& text) {
  for (auto* label : withText<QLabel>(root, text)) {
    if (label->isVisibleTo(root)) return true;
  }
  return false;
}

// The text zbarimg reads from the image; empty when it reads none.
inline std::string scanQr(const QImage& image) {
  qv::test::TemporaryFolder folder;
  const auto path = folder.path() / "code.png";
  if (!image.save(QString::fromStdString(path.string()), "PNG")) return {};
  const std::string command = "zbarimg --quiet --raw '" + path.string() + "' 2>/dev/null";
  std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) return {};
  std::string decoded;
  char buffer[512];
  while (auto read = std::fread(buffer, 1, sizeof buffer, pipe.get())) decoded.append(buffer, read);
  while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
  return decoded;
}

}  // namespace qv::app::testing
