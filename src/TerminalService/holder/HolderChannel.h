// The framed Unix-domain socket between the agent and the session holder: length-prefixed payloads with
// up to 64 descriptors passed beside them, whole frames written under a lock, one reading thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Bytes.h"
#include "platform/posix/UniqueFd.h"

namespace qv::terminal {

namespace HolderChannelErrorCase {
// `call` is one of "socket", "bind", "listen", "connect", "getpeereid", "sendmsg", "write", "recvmsg".
struct systemCall {
  std::string_view call;
  int code = 0;
  friend bool operator==(const systemCall&, const systemCall&) = default;
};
struct peerClosed {
  friend bool operator==(const peerClosed&, const peerClosed&) = default;
};
struct malformedFrame {
  friend bool operator==(const malformedFrame&, const malformedFrame&) = default;
};
struct foreignPeer {
  uid_t uid = 0;
  friend bool operator==(const foreignPeer&, const foreignPeer&) = default;
};
}  // namespace HolderChannelErrorCase

using HolderChannelError = std::variant<HolderChannelErrorCase::systemCall, HolderChannelErrorCase::peerClosed,
                                        HolderChannelErrorCase::malformedFrame, HolderChannelErrorCase::foreignPeer>;

// The text logs and diagnostics carry: systemCall("connect", code: 111), peerClosed, foreignPeer(65534).
std::string describe(const HolderChannelError& error);

template <class T>
using HolderChannelResult = std::expected<T, HolderChannelError>;

// One frame as received: the reader owns its descriptors and keeps or closes each one.
struct HolderFrame {
  Bytes payload;
  std::vector<platform::posix::UniqueFd> descriptors;
};

class HolderChannel {
 public:
  static constexpr std::uint32_t payloadLimit = 268435456;
  static constexpr std::uint32_t descriptorLimit = 64;
  static constexpr std::size_t headerBytes = 8;
  static constexpr std::size_t receiveBytes = 262144;
  // A socket path must be shorter than this many bytes.
  static constexpr std::size_t pathLimit = 104;

  // A listening socket on `path` (an old socket file there is replaced), reachable by this user only.
  static HolderChannelResult<platform::posix::UniqueFd> listen(const std::string& path, int backlog);
  // A socket connected to `path`; no time-out, the caller retries.
  static HolderChannelResult<platform::posix::UniqueFd> connect(const std::string& path);

  explicit HolderChannel(platform::posix::UniqueFd socket);
  HolderChannel(const HolderChannel&) = delete;
  HolderChannel& operator=(const HolderChannel&) = delete;
  ~HolderChannel();

  int socket() const { return socket_.get(); }
  // The peer's uid when it is this process's own; foreignPeer otherwise.
  HolderChannelResult<uid_t> verifyPeerUser() const;
  // The peer's process id as of its connect; none when it cannot be read.
  std::optional<pid_t> peerProcessID() const;

  // Writes one whole frame; the caller keeps its descriptors. Any thread.
  HolderChannelResult<void> send(std::span<const std::uint8_t> payload, std::span<const int> descriptors = {});
  // One complete frame out of what has been received, without I/O; none while incomplete.
  HolderChannelResult<std::optional<HolderFrame>> nextFrame();
  // One blocking receive into the buffers.
  HolderChannelResult<void> fill();
  // Shuts the socket down both ways, once; the descriptor stays until the channel goes. Any thread.
  void close();
  bool isClosed() const;

  // Hands every frame to `onFrame` in order until the first error of either call, which it returns.
  HolderChannelError readLoop(const std::function<void(HolderFrame)>& onFrame);

 private:
  platform::posix::UniqueFd socket_;
  std::mutex writeLock_;
  mutable std::mutex closeLock_;
  bool isClosed_ = false;
  std::vector<std::uint8_t> inbound_;
  std::deque<platform::posix::UniqueFd> pendingDescriptors_;
};

// The body of a reading thread named `threadName`: runs the channel's read loop, frames go to `onFrame`,
// and `onEnd` runs once when the loop ends for any reason; the body holds the channel until then.
std::function<void()> readingLoop(std::shared_ptr<HolderChannel> channel, std::string threadName,
                                  std::function<void(HolderFrame)> onFrame, std::function<void()> onEnd);

// "key=value" strings for a child's environment, in the table's order.
std::vector<std::string> makeEnvironmentBlock(const std::map<std::string, std::string>& environment);

}  // namespace qv::terminal
