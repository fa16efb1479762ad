// The desktop shell's main loop. Qt owns the main thread; the agent's io_context runs on a few threads
// of its own, with SIGTERM and SIGINT taken on that loop as in the headless agent.
#include "Velmoran/shell/DesktopEntry.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <QApplication>
#include <QMetaObject>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "Concurrency/LoopHint.h"
#include "Velmoran/app/AgentComposition.h"
#include "AgentCore/liveops/AgentLiveOps.h"
#include "Velmoran/app/AgentRuntime.h"
#include "Velmoran/shell/ConfirmationAlerts.h"
#include "Velmoran/app/UpdateWiring.h"
#include "Velmoran/model/AgentModel.h"
#include "Velmoran/shell/DesktopShell.h"
#include "Velmoran/shell/loader/DesktopShellModule.h"
#include "Velmoran/shell/settings/SettingsComposition.h"

namespace qv::app {

using concurrency::Async;

namespace {

constexpr int loopThreads = 4;

SnapshotSubscription printInvitations(AgentFrontEnd& model) {
  struct Printed {
    std::mutex mutex;
    std::optional<std::string> code;
  };
  return model.subscribe([printed = std::make_shared<Printed>()](std::shared_ptr<const AgentSnapshot> snapshot) {
    const auto& code = snapshot->pairing.invitationCode;
    std::lock_guard lock(printed->mutex);
    if (!code || code == printed->code) return;
    printed->code = code;
    std::cout << "invitation: " << *code << std::endl;
  });
}

}  // namespace

int runDesktop(const LaunchOptions& options, int& argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Quorvantel Agent");
  // The agent lives in the tray: closing its last window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  asio::io_context context(concurrency::loopConcurrencyHint);
  auto guard = asio::make_work_guard(context);
  const concurrency::Executor executor = context.get_executor();

  std::atomic<bool> stopping{false};
  std::shared_ptr<AgentRuntime> runtime;
  std::shared_ptr<AgentModel> model;
  // Stops the agent in order (after ending every terminal session when asked to), then ends Qt's loop
  // with status 0; only the first request counts.
  auto quit = [&stopping, &runtime, &model, executor](bool closeSessions) {
    if (stopping.exchange(true)) return;
    asio::co_spawn(
        executor,
        [agent = runtime, owner = model, closeSessions]() -> Async<void> {
          if (closeSessions && owner) co_await owner->closeAllTerminalSessions();
          if (agent) co_await agent->stop();
          QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        },
        asio::detached);
  };

  asio::signal_set signals(context, SIGTERM, SIGINT);
  signals.async_wait([&quit](const std::error_code& error, int) {
    if (!error) quit(false);
  });

  CompositionInputs inputs;
  inputs.executor = executor;
  auto composition = AgentComposition::make(inputs);
  model = AgentModel::make(executor, composition.modelServices());
  RuntimeOptions runtimeOptions;
  runtimeOptions.ownerQuestions = desktopOwnerQuestions();
  runtime = AgentRuntime::make(executor, std::move(composition), model, std::move(runtimeOptions));
  std::weak_ptr<AgentRuntime> weakRuntime = runtime;
  auto updates = UpdateWiring::makeModel(
      executor, runtime->composition(), options.arguments,
      [weakRuntime]() -> Async<void> {
        if (auto agent = weakRuntime.lock()) co_await agent->stop();
      },
      [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); });
  runtime->attachUpdates(updates);

  ShellOptions shellOptions;
  if (auto liveOps = runtime->composition().liveOps) {
    shellOptions.notices = [liveOps] { return liveOps->notices(); };
    shellOptions.dismissNotice = [liveOps](const std::string& id) { liveOps->dismiss(id); };
  }
  shellOptions.pairWhenReady = options.pair;
  shellOptions.settings = composeSettings(*runtime, model, updates);
  shellOptions.trayShown = [] { std::cerr << "tray: the icon is in the notification area" << std::endl; };
  DesktopShell shell(model->frontEnd(), quit, std::move(shellOptions));
  shell.start();
  // Started to pair from a terminal: each invitation's text goes there too, as the headless agent prints
  // it, for a device that is handed the text instead of the code on the screen.
  SnapshotSubscription invitations;
  if (options.pair) invitations = printInvitations(*model->frontEnd());

  asio::co_spawn(executor, runtime->start(), asio::detached);
  std::vector<std::thread> runners;
  for (int index = 0; index < loopThreads; ++index) runners.emplace_back([&context] { context.run(); });

  const int status = QApplication::exec();
  std::cout << "stopped" << std::endl;
  std::fflush(stdout);
  std::fflush(stderr);
  // The agent has stopped; the loop threads and the toolkit are left to the end of the process.
  std::_Exit(status);
}

}  // namespace qv::app

// Exported from the module whatever the build's visibility: the executable finds it by name.
extern "C" __attribute__((visibility("default"))) int quorvantel_run_desktop(const qv::app::LaunchOptions* options, int* argc,
                                                                            char** argv) {
  return qv::app::runDesktop(*options, *argc, argv);
}
