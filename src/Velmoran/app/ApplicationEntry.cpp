// The agent's main loop: one io_context on a few threads, the main thread among them, with SIGTERM and
// SIGINT taken on the loop itself, so children never see a changed disposition or mask.
#include "Velmoran/app/ApplicationEntry.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <unistd.h>

#include "Concurrency/LoopHint.h"
#include "SecurityKit/Crypto.h"
#include "Velmoran/app/AICommands.h"
#include "Velmoran/app/AdvisoryCommands.h"
#include "Velmoran/app/AgentComposition.h"
#include "Velmoran/app/AgentRuntime.h"
#include "Velmoran/app/DatabaseCommands.h"
#include "Velmoran/app/HeadlessFront.h"
#include "Velmoran/app/NodeCommands.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "Velmoran/app/SettingsCommands.h"
#include "Velmoran/app/UpdateWiring.h"
#include "Velmoran/model/AgentModel.h"
#include "deployment/Contour.h"

namespace qv::app {

using concurrency::Async;

namespace {

constexpr int loopThreads = 4;

}  // namespace

std::optional<std::string> sessionHolderSocket(std::span<const std::string> arguments) {
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    if (arguments[index] != "--session-holder") continue;
    if (index + 1 < arguments.size()) return arguments[index + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

LaunchOptions launchOptions(std::span<const std::string> arguments) {
  LaunchOptions options;
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    if (arguments[index] == "--headless") options.headless = true;
    if (arguments[index] == "--pair") options.pair = true;
    if (arguments[index] == "--deployment" && index + 1 < arguments.size()) options.deploymentFile = arguments[++index];
  }
  options.arguments.assign(arguments.begin(), arguments.end());
  return options;
}

bool installDeployment(const LaunchOptions& options) {
  if (!options.deploymentFile) return true;
  auto catalog = deployment::DeploymentCatalog::load(*options.deploymentFile);
  if (!catalog) {
    std::cerr << "the deployment file " << *options.deploymentFile << " cannot be used: " << catalog.error().path
              << ": " << catalog.error().message << std::endl;
    return false;
  }
  return deployment::DeploymentCatalog::install(std::move(*catalog));
}

bool hasDisplay(const platform::EnvironmentReading& environment) {
  auto set = [&environment](std::string_view name) {
    auto value = environment(name);
    return value && !value->empty();
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int runHeadless(const LaunchOptions& options) {
  // OpenSSL's first-use work runs beside the making of the agent's parts below, so that the start's
  // first digest, of the device key, does not wait for it.
  std::jthread preparingCrypto(security::crypto::prepare);
  asio::io_context context(concurrency::loopConcurrencyHint);
  auto guard = asio::make_work_guard(context);
  const concurrency::Executor executor = context.get_executor();

  std::atomic<bool> stopping{false};
  std::shared_ptr<AgentRuntime> runtime;
  // Stops the agent in order, then ends the process with status 0; only the first request counts.
  auto quit = [&stopping, &runtime, executor]() {
    if (stopping.exchange(true)) return;
    asio::co_spawn(
        executor,
        [agent = runtime]() -> Async<void> {
          if (agent) co_await agent->stop();
          std::cout << "stopped" << std::endl;
          // Only the output streams: flushing all of them would wait for the lock of standard input,
          // which the command reader holds while it waits for a line.
          std::fflush(stdout);
          std::fflush(stderr);
          std::_Exit(0);
        },
        asio::detached);
  };

  asio::signal_set signals(context, SIGTERM, SIGINT);
  signals.async_wait([&quit](const std::error_code& error, int) {
    if (!error) quit();
  });

  CompositionInputs inputs;
  inputs.executor = executor;
  auto composition = AgentComposition::make(inputs);
  auto model = AgentModel::make(executor, composition.modelServices());
  auto front = std::make_shared<HeadlessFront>(model->frontEnd(), std::cout, quit);
  RuntimeOptions runtimeOptions;
  runtimeOptions.ownerQuestions = front->ownerQuestions();
  runtime = AgentRuntime::make(executor, std::move(composition), model, std::move(runtimeOptions));
  std::weak_ptr<AgentRuntime> weakRuntime = runtime;
  auto updates = UpdateWiring::makeModel(
      executor, runtime->composition(), options.arguments,
      [weakRuntime]() -> Async<void> {
        if (auto agent = weakRuntime.lock()) co_await agent->stop();
      },
      [] {
        std::cout << "stopped" << std::endl;
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
      });
  runtime->attachUpdates(updates);
  std::cout << HeadlessFront::usage() << std::flush;
  // "update" is the agent's whole manifest refresh: the node list and the update model hear of it too.
  auto refresh = [weakRuntime](bool force) -> Async<void> {
    auto agent = weakRuntime.lock();
    if (!agent) co_return;
    co_await agent->refreshManifest(force);
  };
  front->addCommands([executor, refresh, updates](const std::string& line, const HeadlessFront::Printer& print) {
    return UpdateWiring::headlessCommand(line, executor, refresh, updates, print);
  });
  front->addCommands([liveOps = runtime->composition().liveOps](const std::string& line,
                                                                 const HeadlessFront::Printer& print) {
    return AdvisoryCommands::command(line, liveOps, print);
  });
  front->addCommands([executor, store = runtime->composition().databaseConnections,
                      servers = runtime->composition().serverDatabases](const std::string& line,
                                                                        const HeadlessFront::Printer& print) {
    return DatabaseCommands::command(line, executor, store, servers, print);
  });
  front->addCommands([directory = runtime->composition().reachability->directory(), nodes = model->frontEnd()](
                         const std::string& line, const HeadlessFront::Printer& print) {
    return NodeCommands::command(line, *directory, print, nodes);
  });
  front->addCommands([executor, model, log = runtime->composition().diagnostics](const std::string& line,
                                                                              const HeadlessFront::Printer& print) {
    return SettingsCommands::command(line, executor, model, log, print);
  });
  std::weak_ptr<AgentModel> weakModel = model;
  auto aiParts = runtime->composition().aiToolParts();
  aiParts.continueInTerminal = [weakModel](domain::AISessionID session) -> Async<bool> {
    auto held = weakModel.lock();
    if (!held) co_return false;
    co_return co_await held->continueInTerminal(session);
  };
  aiParts.handoffOptions = [weakModel]() -> Async<std::vector<ai::TerminalHandoffOption>> {
    auto held = weakModel.lock();
    if (!held) co_return std::vector<ai::TerminalHandoffOption>{};
    co_return co_await held->handoffOptions();
  };
  auto aiTools = std::make_shared<AIToolsOwner>(std::move(aiParts),
                                                [weakModel](std::string text) -> Async<void> {
                                                  if (auto held = weakModel.lock()) co_await held->note(std::move(text));
                                                });
  front->addCommands([executor, aiTools](const std::string& line, const HeadlessFront::Printer& print) {
    return AICommands::command(line, executor, aiTools, print);
  });
  // A profile is confirmed only by someone at a terminal; piped input never installs one.
  front->setInputIsTerminal(::isatty(STDIN_FILENO) == 1);
  front->start(options.pair);

  // Standard input is read on a thread of its own; each line becomes a command on the loop. At its end
  // (no terminal, /dev/null) the agent simply goes on, with no one left to answer its questions.
  std::thread([front]() {
    std::string line;
    while (std::getline(std::cin, line)) front->command(line);
    front->inputEnded();
  }).detach();

  asio::co_spawn(executor, runtime->start(), asio::detached);

  std::vector<std::thread> runners;
  for (int index = 1; index < loopThreads; ++index) runners.emplace_back([&context] { context.run(); });
  context.run();
  for (auto& runner : runners) runner.join();
  return 0;
}

}  // namespace qv::app
