// The holder socket channel: set-up of both ends, peer checks, frame writing and reading.
#include "TerminalService/holder/HolderChannel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/posix/SystemCalls.h"

namespace qv::terminal {

namespace posix = platform::posix;
namespace Case = HolderChannelErrorCase;

namespace {

HolderChannelError systemCall(std::string_view call, int code) { return Case::systemCall{call, code}; }

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

void writeBigEndian(std::uint8_t* to, std::uint32_t value) {
  to[0] = static_cast<std::uint8_t>(value >> 24);
  to[1] = static_cast<std::uint8_t>(value >> 16);
  to[2] = static_cast<std::uint8_t>(value >> 8);
  to[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t readBigEndian(const std::uint8_t* from) {
  return (std::uint32_t{from[0]} << 24) | (std::uint32_t{from[1]} << 16) | (std::uint32_t{from[2]} << 8) | from[3];
}

}  // namespace

std::string describe(const HolderChannelError& error) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Case::systemCall>) return fmt::format("systemCall(\"{}\", code: {})", value.call, value.code);
        if constexpr (std::is_same_v<T, Case::peerClosed>) return "peerClosed";
        if constexpr (std::is_same_v<T, Case::malformedFrame>) return "malformedFrame";
        if constexpr (std::is_same_v<T, Case::foreignPeer>) return fmt::format("foreignPeer({})", value.uid);
      },
      error);
}

HolderChannelResult<posix::UniqueFd> HolderChannel::listen(const std::string& path, int backlog) {
  if (path.size() >= pathLimit) return std::unexpected(systemCall("bind", ENAMETOOLONG));
  (void)posix::unlink(path);
  auto made = posix::socket(AF_UNIX, SOCK_STREAM, 0);
  if (!made) return std::unexpected(systemCall("socket", made.error().code));
  posix::UniqueFd socket = std::move(*made);
  const sockaddr_un address = addressOf(path);
  const mode_t previous = ::umask(0177);
  auto bound = posix::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (!bound) return std::unexpected(systemCall("bind", bound.error().code));
  auto ready = posix::chmod(path, 0600);
  if (ready) ready = posix::listen(socket.get(), backlog);
  if (!ready) {
    socket.reset();
    (void)posix::unlink(path);
    return std::unexpected(systemCall("listen", ready.error().code));
  }
  return socket;
}

HolderChannelResult<posix::UniqueFd> HolderChannel::connect(const std::string& path) {
  if (path.size() >= pathLimit) return std::unexpected(systemCall("connect", ENAMETOOLONG));
  auto made = posix::socket(AF_UNIX, SOCK_STREAM, 0);
  if (!made) return std::unexpected(systemCall("socket", made.error().code));
  const sockaddr_un address = addressOf(path);
  for (;;) {
    auto connected = posix::connect(made->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (connected) return std::move(*made);
    if (connected.error().code != EINTR) return std::unexpected(systemCall("connect", connected.error().code));
  }
}

HolderChannel::HolderChannel(posix::UniqueFd socket) : socket_(std::move(socket)) {
  (void)posix::setCloseOnExec(socket_.get(), true);
}

HolderChannel::~HolderChannel() { close(); }

HolderChannelResult<uid_t> HolderChannel::verifyPeerUser() const {
  auto credentials = posix::peerCredentials(socket_.get());
  if (!credentials) return std::unexpected(systemCall("getpeereid", credentials.error().code));
  if (credentials->uid != posix::userID()) return std::unexpected(Case::foreignPeer{credentials->uid});
  return credentials->uid;
}

std::optional<pid_t> HolderChannel::peerProcessID() const {
  auto credentials = posix::peerCredentials(socket_.get());
  if (!credentials || credentials->pid <= 0) return std::nullopt;
  return credentials->pid;
}

HolderChannelResult<void> HolderChannel::send(std::span<const std::uint8_t> payload, std::span<const int> descriptors) {
  if (payload.size() > payloadLimit || descriptors.size() > descriptorLimit) return std::unexpected(Case::malformedFrame{});
  std::vector<std::uint8_t> buffer(headerBytes + payload.size());
  writeBigEndian(buffer.data(), static_cast<std::uint32_t>(payload.size()));
  writeBigEndian(buffer.data() + 4, static_cast<std::uint32_t>(descriptors.size()));
  if (!payload.empty()) std::memcpy(buffer.data() + headerBytes, payload.data(), payload.size());

  std::lock_guard lock(writeLock_);
  iovec vector{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  std::vector<std::uint8_t> control;
  if (!descriptors.empty()) {
    control.assign(CMSG_SPACE(sizeof(int) * descriptors.size()), 0);
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
  }
  // A vanished peer is an EPIPE here, never a signal.
  auto sent = posix::sendMessage(socket_.get(), message, MSG_NOSIGNAL);
  if (!sent) {
    if (sent.error().code == EPIPE) return std::unexpected(Case::peerClosed{});
    return std::unexpected(systemCall("sendmsg", sent.error().code));
  }
  std::size_t done = *sent;
  // The rest goes without the descriptors, which must never be sent twice.
  while (done < buffer.size()) {
    const ssize_t count = ::send(socket_.get(), buffer.data() + done, buffer.size() - done, MSG_NOSIGNAL);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
      continue;
    }
    if (count == 0) return std::unexpected(Case::peerClosed{});
    if (errno == EINTR) continue;
    if (errno == EPIPE) return std::unexpected(Case::peerClosed{});
    return std::unexpected(systemCall("write", errno));
  }
  return {};
}

HolderChannelResult<std::optional<HolderFrame>> HolderChannel::nextFrame() {
  if (inbound_.size() < headerBytes) return std::optional<HolderFrame>();
  const std::uint32_t length = readBigEndian(inbound_.data());
  const std::uint32_t count = readBigEndian(inbound_.data() + 4);
  if (length > payloadLimit || count > descriptorLimit) return std::unexpected(Case::malformedFrame{});
  if (inbound_.size() < headerBytes + length) return std::optional<HolderFrame>();
  if (pendingDescriptors_.size() < count) return std::unexpected(Case::malformedFrame{});
  HolderFrame frame;
  frame.payload.data.assign(inbound_.begin() + headerBytes, inbound_.begin() + headerBytes + length);
  inbound_.erase(inbound_.begin(), inbound_.begin() + headerBytes + length);
  for (std::uint32_t index = 0; index < count; ++index) {
    frame.descriptors.push_back(std::move(pendingDescriptors_.front()));
    pendingDescriptors_.pop_front();
  }
  return std::optional<HolderFrame>(std::move(frame));
}

HolderChannelResult<void> HolderChannel::fill() {
  std::vector<std::uint8_t> data(receiveBytes);
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int) * descriptorLimit)] = {};
  iovec vector{data.data(), data.size()};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  auto received = posix::receiveMessage(socket_.get(), message, MSG_CMSG_CLOEXEC);
  if (!received) return std::unexpected(systemCall("recvmsg", received.error().code));
  std::vector<posix::UniqueFd> arrived;
  if (message.msg_controllen > 0) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS || header->cmsg_len < CMSG_LEN(sizeof(int))) continue;
      const std::size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t index = 0; index < n; ++index) {
        int descriptor = -1;
        std::memcpy(&descriptor, CMSG_DATA(header) + index * sizeof(int), sizeof(int));
        arrived.emplace_back(descriptor);
      }
    }
  }
  // The kernel closed what did not fit: the frames can no longer be matched with their descriptors.
  if (message.msg_flags & MSG_CTRUNC) return std::unexpected(Case::malformedFrame{});
  if (*received == 0 && arrived.empty()) return std::unexpected(Case::peerClosed{});
  for (auto& descriptor : arrived) pendingDescriptors_.push_back(std::move(descriptor));
  inbound_.insert(inbound_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(*received));
  return {};
}

void HolderChannel::close() {
  std::lock_guard lock(closeLock_);
  if (isClosed_) return;
  isClosed_ = true;
  (void)posix::shutdown(socket_.get(), SHUT_RDWR);
}

bool HolderChannel::isClosed() const {
  std::lock_guard lock(closeLock_);
  return isClosed_;
}

HolderChannelError HolderChannel::readLoop(const std::function<void(HolderFrame)>& onFrame) {
  for (;;) {
    auto frame = nextFrame();
    if (!frame) return frame.error();
    if (*frame) {
      onFrame(std::move(**frame));
      continue;
    }
    if (auto filled = fill(); !filled) return filled.error();
  }
}

std::function<void()> readingLoop(std::shared_ptr<HolderChannel> channel, std::string threadName,
                                  std::function<void(HolderFrame)> onFrame, std::function<void()> onEnd) {
  return [channel = std::move(channel), threadName = std::move(threadName), onFrame = std::move(onFrame),
          onEnd = std::move(onEnd)]() mutable {
    (void)posix::nameCurrentThread(threadName.substr(0, 15));
    (void)channel->readLoop(onFrame);
    // Let go of the channel and the frame handler before the end is told: whoever hears of it may join.
    channel.reset();
    onFrame = nullptr;
    onEnd();
  };
}

std::vector<std::string> makeEnvironmentBlock(const std::map<std::string, std::string>& environment) {
  std::vector<std::string> block;
  block.reserve(environment.size());
  for (const auto& [key, value] : environment) block.push_back(key + "=" + value);
  return block;
}

}  // namespace qv::terminal
