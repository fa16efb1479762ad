// The agent's side of the session holder: reaching or starting the holder, the hello and the sessions
// it kept, spawning and detaching through it, one-way updates of held sessions, exits and the loss of
// the connection.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/TaskHandle.h"
#include "TerminalService/detail/JoinedThread.h"
#include "TerminalService/holder/HolderChannel.h"
#include "TerminalService/holder/HolderMessages.h"
#include "core/Uuid.h"
#include "platform/posix/UniqueFd.h"

namespace qv::terminal {

namespace HolderClientErrorCase {
struct unavailable {
  std::string reason;
  friend bool operator==(const unavailable&, const unavailable&) = default;
};
struct incompatible {
  std::optional<std::int64_t> version;
  friend bool operator==(const incompatible&, const incompatible&) = default;
};
struct rejected {
  std::string reason;
  friend bool operator==(const rejected&, const rejected&) = default;
};
struct lost {
  friend bool operator==(const lost&, const lost&) = default;
};
}  // namespace HolderClientErrorCase

using HolderClientError = std::variant<HolderClientErrorCase::unavailable, HolderClientErrorCase::incompatible,
                                       HolderClientErrorCase::rejected, HolderClientErrorCase::lost>;

// The error's log text: unavailable("…"), incompatible(2), rejected("busy"), lost.
std::string describe(const HolderClientError& error);

template <class T>
using HolderClientResult = std::expected<T, HolderClientError>;

// One session the holder kept: its record and this agent's own copy of its pseudo-terminal master.
struct HeldSession {
  HeldSessionRecord record;
  platform::posix::UniqueFd descriptor;
};

class HolderClient : public concurrency::Actor, public std::enable_shared_from_this<HolderClient> {
 public:
  struct Launch {
    static constexpr std::string_view processName = "quorvantel-session-holder";
    std::string executable;
    // The whole argument vector, the process name first.
    std::vector<std::string> arguments;
    // Starts the holder in a transient scope of the user's service manager, so that stopping the
    // agent's own unit does not take the holder and its shells with it.
    bool inTransientScope = false;
    // The agent's executable, which the holder admits besides its own program: handed to it in its
    // environment, in place of any such entry the agent inherited.
    std::optional<std::string> trustedAgent;
    // A path through a link that the holder resolves at each connection (an install's `current`): the
    // agent an update puts there reaches the sessions too. Handed over like `trustedAgent`; an inherited
    // entry never is.
    std::optional<std::string> trustedAgentLink = std::nullopt;

    // None without an executable.
    static std::optional<Launch> make(std::optional<std::string> executable, const std::string& socketPath,
                                      bool inTransientScope = false, std::optional<std::string> trustedAgent = std::nullopt);
  };
  using ExitHandler = std::function<concurrency::Async<void>(Uuid, std::int32_t)>;
  using LostHandler = std::function<concurrency::Async<void>()>;
  using Connected = std::pair<std::shared_ptr<HolderClient>, std::vector<HeldSession>>;

  static constexpr std::chrono::milliseconds unavailablePause{50};
  static constexpr std::chrono::milliseconds busyPause{100};

  // Connects, starting the holder once when nobody answers; `busyFor` defaults to `waitingUpTo`. What
  // answers on the socket must run this program, the launch's, or one of `trustedHolders`.
  static concurrency::Async<HolderClientResult<Connected>> connect(
      concurrency::Executor executor, std::string socketPath, std::optional<Launch> launch, std::string build,
      std::chrono::steady_clock::duration waitingUpTo,
      std::optional<std::chrono::steady_clock::duration> busyFor,
      std::vector<std::string> trustedHolders = {});
  // Whether a user service manager answers here: then holders start in a transient scope of their own.
  static bool hasUserServiceManager();

  HolderClient(concurrency::Badge<HolderClient>, const concurrency::Executor& executor, std::shared_ptr<HolderChannel> channel);
  ~HolderClient();

  // Installs both handlers and gives the exits that arrived before, in arrival order.
  concurrency::Async<std::vector<std::pair<Uuid, std::int32_t>>> observe(ExitHandler onExit, LostHandler onLost) {
    return onStrand(&HolderClient::observeOnStrand, std::move(onExit), std::move(onLost));
  }
  concurrency::Async<bool> isConnected() { return onStrand(&HolderClient::isConnectedOnStrand); }
  std::optional<pid_t> holderProcessID() const { return channel_->peerProcessID(); }

  // The new pseudo-terminal's master (the caller's), the child's process id and the shell's (which
  // differs under the sandbox tool).
  struct Spawned {
    platform::posix::UniqueFd descriptor;
    pid_t processID = 0;
    pid_t shellProcessID = 0;
  };
  concurrency::Async<HolderClientResult<Spawned>> spawn(HolderSpawn request) {
    return onStrand(&HolderClient::spawnOnStrand, std::move(request));
  }
  concurrency::Async<HolderClientResult<void>> detach(std::vector<HolderHandoff> handoffs) {
    return onStrand(&HolderClient::detachOnStrand, std::move(handoffs));
  }
  concurrency::Async<HolderClientResult<HolderFrame>> roundTrip(HolderMessage message) {
    return onStrand(&HolderClient::roundTripOnStrand, std::move(message));
  }
  // Shuts the connection down; the client becomes lost once the reading side sees it.
  void disconnect() { channel_->close(); }

  // One-way: any thread, never fail, go nowhere once the connection is lost.
  void reserve(Uuid session, std::uint64_t ceiling);
  void note(Uuid session, Bytes metadata);
  void release(Uuid session);
  void send(const HolderMessage& message);

 private:
  using Reply = HolderClientResult<HolderFrame>;

  void startReading();
  concurrency::Async<void> receive(HolderFrame frame);
  concurrency::Async<void> connectionLost();
  std::vector<std::pair<Uuid, std::int32_t>> observeOnStrand(ExitHandler onExit, LostHandler onLost);
  bool isConnectedOnStrand() const { return !isLost_; }
  concurrency::Async<HolderClientResult<Spawned>> spawnOnStrand(HolderSpawn request);
  concurrency::Async<HolderClientResult<void>> detachOnStrand(std::vector<HolderHandoff> handoffs);
  concurrency::Async<Reply> roundTripOnStrand(HolderMessage message);

  const std::shared_ptr<HolderChannel> channel_;
  std::uint64_t nextRequest_ = 1;
  std::map<std::uint64_t, concurrency::Waiter<Reply>> pending_;
  ExitHandler exitHandler_;
  LostHandler lostHandler_;
  bool isLost_ = false;
  std::optional<concurrency::TaskHandle> consumer_;
  // The thread reading `channel_`: joined once the channel is closed here.
  std::shared_ptr<detail::JoinedThread> reading_;
  std::vector<std::pair<Uuid, std::int32_t>> unobservedExits_;
};

}  // namespace qv::terminal
