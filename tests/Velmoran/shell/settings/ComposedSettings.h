// The settings window over the agent as the program composes it, started in this process with real stores
// in a temporary home, on the offscreen platform; the desktop's panels and alerts answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Velmoran/app/AgentRuntime.h"
#include "Velmoran/app/TestComposition.h"
#include "Velmoran/app/UpdateWiring.h"
#include "Velmoran/shell/SettingsWindow.h"
#include "Velmoran/shell/ShellTestSupport.h"
#include "Velmoran/shell/SnapshotFeed.h"
#include "Velmoran/shell/settings/SettingsComposition.h"
#include "Velmoran/shell/settings/SettingsDesktop.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::app::testing {

// Answers the panels and alerts from queues the test fills, and records what was asked.
class ScriptedDesktop final : public SettingsDesktop {
 public:
  std::optional<std::filesystem::path> chooseFolder(QWidget*, const QString& prompt, const QString& message) override {
    asked.push_back(message.toStdString());
    prompts.push_back(prompt.toStdString());
    return next(folders);
  }
  std::optional<std::filesystem::path> chooseFile(QWidget*, const QString&, const QString& message, const QString&) override {
    asked.push_back(message.toStdString());
    return next(files);
  }
  std::optional<std::filesystem::path> chooseSaveFile(QWidget*, const QString& suggested, const QString&) override {
    suggestedNames.push_back(suggested.toStdString());
    return next(saves);
  }
  bool confirm(QWidget*, const SettingsConfirmation& question) override {
    confirmations.push_back(question);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void notice(QWidget*, const std::string& title, const std::string& text) override { notices.emplace_back(title, text); }
  void openUrl(const std::string& url) override { opened.push_back(url); }
  void openFile(const std::filesystem::path& file) override { opened.push_back(file.string()); }
  void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }
  void copyText(const std::string& text) override { copied.push_back(text); }

  std::deque<std::optional<std::filesystem::path>> folders, files, saves;
  std::deque<bool> answers;
  std::vector<std::string> asked, prompts, suggestedNames, opened;
  std::vector<SettingsConfirmation> confirmations;
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<std::filesystem::path> revealed;
  std::vector<std::string> copied;

 private:
  static std::optional<std::filesystem::path> next(std::deque<std::optional<std::filesystem::path>>& queue) {
    if (queue.empty()) return std::nullopt;
    auto answer = queue.front();
    queue.pop_front();
    return answer;
  }
};

struct ComposedSettings : ::testing::Test {
  qv::test::TemporaryFolder home;
  qv::testing::BackgroundContext background{4};
  std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                 {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                 {"XDG_CONFIG_HOME", (home.path() / "config").string()}};
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentRuntime> runtime;
  std::shared_ptr<AgentUpdateModel> updates;
  std::shared_ptr<ScriptedDesktop> desktop = std::make_shared<ScriptedDesktop>();
  std::unique_ptr<SnapshotFeed> feed;
  std::unique_ptr<SettingsWindow> window;
  std::uint16_t port = 0;
  std::optional<std::string> ownHome;
  int permissionsOpened = 0;

  void SetUp() override {
    if (const char* own = std::getenv("HOME")) ownHome = own;
    ::setenv("HOME", home.path().c_str(), 1);
    application();
  }

  // Starts the agent (after `prepare` saw its composition) and opens the window on General.
  void start(const std::function<void(AgentComposition&)>& prepare = {}) {
    auto composition = composeForTest(background.executor(), environment);
    if (prepare) prepare(composition);
    model = AgentModel::make(background.executor(), composition.modelServices());
    runtime = AgentRuntime::make(background.executor(), std::move(composition), model);
    updates = UpdateWiring::makeModel(background.executor(), runtime->composition(), {"quorvantel-agent"},
                                      []() -> concurrency::Async<void> { co_return; }, [] {});
    runtime->attachUpdates(updates);
    background.await(runtime->start(), std::chrono::seconds(60));
    // Held: a later snapshot replaces this one while its status is read.
    const auto started = model->snapshot();
    const auto* ready = readyStatus(started->status);
    ASSERT_TRUE(ready) << model->snapshot()->statusTitle();
    port = ready->port;
    auto parts = composeSettings(*runtime, model, updates);
    parts.front = model->frontEnd();
    parts.desktop = desktop;
    parts.openPermissions = [this] { ++permissionsOpened; };
    parts.formats.dateAndTime = [](Timestamp at) { return "D" + std::to_string(floorSeconds(at)); };
    parts.formats.dateAndShortTime = [](Timestamp at) { return "S" + std::to_string(floorSeconds(at)); };
    parts.formats.time = [](Timestamp at) { return "T" + std::to_string(floorSeconds(at)); };
    parts.formats.relative = [](Timestamp, Timestamp) { return std::string("just now"); };
    this->parts = parts;
    feed = std::make_unique<SnapshotFeed>(parts.front);
    window = std::make_unique<SettingsWindow>(parts);
    feed->listen([this](const AgentSnapshot& snapshot) { window->render(snapshot); });
    window->render(feed->current());
    window->show();
    testing::pump();
  }
  const AgentComposition& composition() const { return runtime->composition(); }

  void TearDown() override {
    window.reset();
    feed.reset();
    if (runtime) {
      background.await(runtime->stop(), std::chrono::seconds(60));
      auto work = composition().storageWork;
      for (int calm = 0, rounds = 0; calm < 3 && rounds < 300; ++rounds) {
        const bool idle = background.await(work->runningCount()) == 0 && background.await(work->waitingCount()) == 0;
        calm = idle ? calm + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    runtime.reset();
    updates.reset();
    model.reset();
    if (ownHome) {
      ::setenv("HOME", ownHome->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // Runs the user-interface loop until the condition holds, or gives up after a long while.
  template <class Condition>
  bool shows(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents();
    return condition();
  }
  template <class View>
  View* open(SettingsTab tab) {
    window->showTab(tab);
    testing::pump();
    return window->sectionAs<View>(tab);
  }
  bool noted(const std::string& text) {
    return shows([&] {
      for (const auto& line : model->snapshot()->recentEvents)
        if (line.ends_with("  " + text)) return true;
      return false;
    });
  }
  template <class T>
  T await(concurrency::Async<T> operation) {
    return background.await(std::move(operation));
  }

  SettingsParts parts;
};

// The widget of type W named `name` under `root` that is shown.
template <class W>
W* shownNamed(QWidget* root, const QString& name) {
  for (auto* widget : root->findChildren<W*>(name)) {
    if (widget->isVisibleTo(root)) return widget;
  }
  return nullptr;
}

}  // namespace qv::app::testing
