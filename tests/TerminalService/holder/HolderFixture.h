// An in-process session holder on a temporary socket with the agent's client, on a context of their own.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include "TerminalService/ShellLaunch.h"
#include "TerminalService/holder/HolderClient.h"
#include "TerminalService/holder/SessionHolder.h"
#include "core/Uuid.h"
#include "platform/posix/SystemCalls.h"
#include "support/Awaiting.h"

namespace qv::terminal::testing {

namespace fs = std::filesystem;

class HolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("qv-holder-" + Uuid::random().text().substr(0, 8));
    fs::create_directories(folder);
    socketPath = (folder / "holder-1.sock").string();
    for (int index = 0; index < 2; ++index) threads.emplace_back([this] { context.run(); });
  }
  void TearDown() override {
    if (holder) await(holder->stop());
    holder.reset();
    work.reset();
    context.stop();
    for (auto& thread : threads) thread.join();
    for (pid_t child : children) ::kill(-child, SIGKILL);
    fs::remove_all(folder);
  }

  template <class T>
  T await(concurrency::Async<T> operation) {
    return qv::testing::awaitOn(context.get_executor(), std::move(operation));
  }

  void startHolder(SessionHolder::Options options = noIdleExit()) {
    holder = concurrency::makeActor<SessionHolder>(context.get_executor(), socketPath, std::move(options), [this] { idled = true; });
    ASSERT_TRUE(await(holder->start()));
  }
  static SessionHolder::Options noIdleExit() {
    SessionHolder::Options options;
    options.exitsWhenIdle = false;
    return options;
  }

  HolderClientResult<HolderClient::Connected> connect(std::chrono::milliseconds busyFor = std::chrono::milliseconds(2000)) {
    return await(HolderClient::connect(context.get_executor(), socketPath, std::nullopt, "1.2.3", std::chrono::seconds(2), busyFor));
  }

  // Installs an exit handler that collects what the holder reports.
  void collectExits(HolderClient& client) {
    HolderClient::ExitHandler onExit = [this](Uuid session, std::int32_t code) -> concurrency::Async<void> {
      std::lock_guard lock(mutex);
      exits.emplace_back(session, code);
      changed.notify_all();
      co_return;
    };
    HolderClient::LostHandler onLost = [this]() -> concurrency::Async<void> {
      lost = true;
      co_return;
    };
    (void)await(client.observe(std::move(onExit), std::move(onLost)));
  }
  std::optional<std::int32_t> waitForExit(Uuid session) {
    std::unique_lock lock(mutex);
    std::optional<std::int32_t> code;
    changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (auto& [id, value] : exits) {
        if (id == session) code = value;
      }
      return code.has_value();
    });
    return code;
  }

  HolderSpawn shell(std::string script, std::uint64_t ceiling = 4097, std::int64_t columns = 80) {
    HolderSpawn spawn;
    spawn.id = Uuid::random();
    spawn.executable = "/bin/sh";
    spawn.arguments = {"sh", "-c", std::move(script)};
    spawn.environment = {{"PATH", "/usr/bin:/bin"}};
    spawn.workingDirectory = folder.string();
    spawn.columns = columns;
    spawn.rows = 24;
    spawn.bufferLimit = 1 << 20;
    spawn.ceiling = ceiling;
    spawn.metadata = Bytes::fromText("{}");
    return spawn;
  }
  std::pair<platform::posix::UniqueFd, pid_t> spawned(HolderClient& client, HolderSpawn request) {
    auto result = await(client.spawn(std::move(request)));
    EXPECT_TRUE(result) << (result ? "" : describe(result.error()));
    if (!result) return {};
    children.push_back(result->processID);
    return {std::move(result->descriptor), result->processID};
  }

  // A program that sleeps for 100 s, started as a terminal's shell is.
  PTYConfiguration sleeper() const {
    PTYConfiguration configuration;
    configuration.executable = "/bin/sleep";
    configuration.arguments = {"sleep", "100"};
    configuration.workingDirectory = folder.string();
    configuration.size = {80, 24};
    return configuration;
  }
  // python3 running `script` with `argument`; what it writes comes back on the descriptor.
  static std::pair<pid_t, platform::posix::UniqueFd> startPython(const std::string& script,
                                                                 const std::string& argument) {
    auto pipe = platform::posix::pipe();
    platform::posix::SpawnRequest request;
    request.executable = "/usr/bin/python3";
    request.arguments = {"python3", "-c", script, argument};
    request.environment = {"PATH=/usr/bin:/bin"};
    request.standardOutput = pipe->write.get();
    request.standardError = 2;
    const pid_t child = *platform::posix::spawn(request);
    return {child, std::move(pipe->read)};
  }

  // Reads the terminal until `text` shows up (or 10 s pass).
  static std::string readUntil(int descriptor, std::string_view text) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd watched{descriptor, POLLIN, 0};
      if (::poll(&watched, 1, 100) <= 0) continue;
      char buffer[4096];
      const auto count = ::read(descriptor, buffer, sizeof buffer);
      if (count <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(count));
    }
    return seen;
  }
  static std::string joined(const std::vector<HeldChunk>& chunks) {
    std::string text;
    for (const auto& chunk : chunks) text.append(chunk.bytes.data.begin(), chunk.bytes.data.end());
    return text;
  }
  template <class Condition>
  static bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Reading threads of closed connections end on their own and may still hand their last event to the
  // context after the test: contexts are kept for the life of the process, stopped.
  // They are never destroyed, not even at exit, when such a thread may still be running.
  static asio::io_context& keptContext() {
    static std::mutex guard;
    static auto* contexts = new std::vector<std::unique_ptr<asio::io_context>>();
    std::lock_guard lock(guard);
    contexts->push_back(std::make_unique<asio::io_context>());
    return *contexts->back();
  }

  fs::path folder;
  std::string socketPath;
  asio::io_context& context = keptContext();
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
  std::vector<std::thread> threads;
  std::shared_ptr<SessionHolder> holder;
  std::atomic<bool> idled = false;
  std::atomic<bool> lost = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Uuid, std::int32_t>> exits;
  std::vector<pid_t> children;
};

}  // namespace qv::terminal::testing
