// The session holder: the agent's own executable in a second mode, keeping the pseudo-terminals of the
// sessions it spawned alive while no agent is attached, buffering their output, and handing them to the
// next agent that says hello over the holder socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Concurrency/Actor.h"
#include "Concurrency/TaskHandle.h"
#include "TerminalService/detail/JoinedThread.h"
#include "TerminalService/holder/HolderChannel.h"
#include "TerminalService/holder/HolderMessages.h"
#include "TerminalService/holder/HolderPeerPolicy.h"
#include "core/Uuid.h"

namespace qv::terminal {

class SessionHolder : public concurrency::Actor, public std::enable_shared_from_this<SessionHolder> {
 public:
  static constexpr std::string_view argument = "--session-holder";
  static constexpr std::int64_t readBytes = 65536;

  struct Options {
    std::chrono::steady_clock::duration idleExitAfter = std::chrono::seconds(30);
    bool exitsWhenIdle = true;
    HolderPeerPolicy peers{HolderPeerPolicy::SameUserRule{}};
  };

  // The whole holder process on `socketPath`; exits the process, never returns.
  [[noreturn]] static void run(const std::string& socketPath);

  SessionHolder(concurrency::Badge<SessionHolder>, const concurrency::Executor& executor, std::string socketPath,
                Options options, std::function<void()> onIdle);
  ~SessionHolder();

  // Listens, accepts on a thread of its own and arms the one-shot idle timer.
  concurrency::Async<HolderChannelResult<void>> start() { return onStrand(&SessionHolder::startOnStrand); }
  // Hangs up every running session's process group, drops the connection and removes the socket, once.
  concurrency::Async<void> stop() { return onStrand(&SessionHolder::stopOnStrand); }
  // How many sessions are held (tests and benchmarks).
  concurrency::Async<std::size_t> heldCount() {
    return onStrand(&SessionHolder::heldCountOnStrand);
  }

 private:
  struct Held;
  struct ExitWatch;

  HolderChannelResult<void> startOnStrand();
  void stopOnStrand();
  std::size_t heldCountOnStrand() const { return sessions_.size(); }
  void accept(std::shared_ptr<platform::posix::UniqueFd> socket);
  concurrency::Async<void> handle(HolderFrame frame, std::int64_t connection);
  concurrency::Async<void> hello(HolderMessage message, std::shared_ptr<HolderChannel> channel);
  void connectionEnded(std::int64_t connection);
  void exitIfIdle();

  HeldSessionRecord record(const Held& held) const;
  void spawn(const HolderMessage& message, HolderChannel& channel);
  void detach(const HolderMessage& message, HolderChannel& channel);
  void startReading(Held& held);
  void appendOutput(Bytes chunk, Uuid id);
  void readerEnded(Uuid id);
  void watchExit(Held& held);
  void exited(Uuid id, std::int32_t code);
  void reap(Held& held);
  void release(Uuid id);
  void remove(Uuid id);
  void send(HolderChannel& channel, const HolderMessage& message, std::span<const int> descriptors = {});

  const std::string socketPath_;
  const Options options_;
  std::function<void()> onIdle_;
  std::shared_ptr<platform::posix::UniqueFd> listener_;
  std::shared_ptr<HolderChannel> connection_;
  // The thread reading `connection_`: joined once the connection is closed here.
  std::shared_ptr<detail::JoinedThread> reading_;
  std::int64_t connectionNumber_ = 0;
  bool isAttached_ = false;
  std::map<Uuid, std::unique_ptr<Held>> sessions_;
  bool isStopped_ = false;
  std::optional<concurrency::TaskHandle> idleTimer_;
};

}  // namespace qv::terminal
