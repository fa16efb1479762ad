// Listening sockets: a sock_diag dump of TCP listeners, matched to processes through /proc/<pid>/fd.
#include "PreviewService/ListeningSockets.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>

#include "core/Text.h"
#include "platform/posix/SystemCalls.h"

namespace qv::preview {

namespace posix = platform::posix;
using domain::ListeningScope;

namespace {

struct DiagnosedSocket {
  ListeningSocket socket;
  std::uint32_t userID = 0;
};

using SocketsByInode = std::map<std::uint64_t, DiagnosedSocket>;

std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void collect(const inet_diag_msg& message, SocketsByInode& sockets) {
  if (message.idiag_state != TCP_LISTEN) return;
  auto port = domain::LoopbackPort::make(ntohs(message.id.idiag_sport));
  if (!port) return;
  std::array<std::uint8_t, 16> address{};
  std::memcpy(address.data(), message.id.idiag_src, address.size());
  auto length = message.idiag_family == AF_INET ? 4u : 16u;
  auto scope = listeningScope(message.idiag_family, std::span(address.data(), length));
  if (!scope) return;
  sockets.insert_or_assign(message.idiag_inode, DiagnosedSocket{{*port, *scope}, message.idiag_uid});
}

// One dump of the kernel's TCP listeners of `family`; the errno of the step that failed otherwise.
std::expected<void, int> dumpListeners(int family, SocketsByInode& sockets) {
  auto channel = posix::socket(AF_NETLINK, SOCK_DGRAM, NETLINK_SOCK_DIAG);
  if (!channel) return std::unexpected(channel.error().code);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof(query);
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = static_cast<std::uint8_t>(family);
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = 1u << TCP_LISTEN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  iovec piece{&query, sizeof(query)};
  msghdr message{};
  message.msg_name = &kernel;
  message.msg_namelen = sizeof(kernel);
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  auto sent = posix::sendMessage(channel->get(), message, 0);
  if (!sent) return std::unexpected(sent.error().code);

  std::vector<std::uint8_t> buffer(64 * 1024);
  while (true) {
    auto received = posix::receive(channel->get(), buffer, 0);
    if (!received) return std::unexpected(received.error().code);
    if (*received == 0) return {};
    auto remaining = static_cast<int>(*received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_type == NLMSG_DONE) return {};
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return std::unexpected(failure->error < 0 ? -failure->error : EIO);
      }
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      collect(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)), sockets);
    }
  }
}

std::expected<SocketsByInode, ListeningSocketsFailure> tcpListeners() {
  SocketsByInode sockets;
  for (int family : {AF_INET, AF_INET6}) {
    auto dumped = dumpListeners(family, sockets);
    // A kernel without IPv6 has no IPv6 listeners.
    if (!dumped && !(family == AF_INET6 && dumped.error() == EAFNOSUPPORT))
      return std::unexpected(ListeningSocketsFailure{dumped.error()});
  }
  return sockets;
}

// The listening sockets among a process's descriptors, in descriptor order; nothing for a process that
// ended or may not be read.
std::vector<ListeningSocket> socketsOf(const std::filesystem::path& process,
                                       const SocketsByInode& listening) {
  auto entries = posix::listDirectory(process / "fd");
  if (!entries) return {};
  std::vector<std::pair<std::int64_t, std::uint64_t>> descriptors;
  for (const auto& entry : *entries) {
    auto descriptor = number(entry.name);
    if (!descriptor) continue;
    std::error_code failed;
    auto target = std::filesystem::read_symlink(process / "fd" / entry.name, failed).string();
    constexpr std::string_view prefix = "socket:[";
    if (failed || !target.starts_with(prefix) || !target.ends_with("]")) continue;
    auto inode = number(std::string_view(target).substr(prefix.size(), target.size() - prefix.size() - 1));
    if (inode) descriptors.emplace_back(*descriptor, static_cast<std::uint64_t>(*inode));
  }
  std::sort(descriptors.begin(), descriptors.end());
  std::vector<ListeningSocket> sockets;
  for (const auto& [descriptor, inode] : descriptors)
    if (auto found = listening.find(inode); found != listening.end()) sockets.push_back(found->second.socket);
  return sockets;
}

std::optional<std::string> nameOf(const std::filesystem::path& process) {
  auto text = posix::readWholeFile(process / "comm");
  if (!text) return std::nullopt;
  if (!text->empty() && text->back() == '\n') text->pop_back();
  return qv::text::sanitizeUtf8(*text);
}

}  // namespace

std::optional<ListeningScope> listeningScope(int family, std::span<const std::uint8_t> address) {
  auto isIPv4 = [](std::span<const std::uint8_t> bytes) -> std::optional<ListeningScope> {
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) return ListeningScope::anyAddress;
    if (bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1) return ListeningScope::loopback;
    return std::nullopt;
  };
  if (family == AF_INET && address.size() == 4) return isIPv4(address);
  if (family != AF_INET6 || address.size() != 16) return std::nullopt;
  constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mapped.begin(), mapped.end(), address.begin())) return isIPv4(address.subspan(12));
  bool zeroesBeforeLast =
      std::all_of(address.begin(), address.end() - 1, [](auto byte) { return byte == 0; });
  if (!zeroesBeforeLast) return std::nullopt;
  if (address[15] == 0) return ListeningScope::anyAddress;
  if (address[15] == 1) return ListeningScope::loopback;
  return std::nullopt;
}

std::vector<domain::PreviewListener> mergeListeners(const std::vector<ProcessSockets>& processes) {
  std::map<domain::LoopbackPort, domain::PreviewListener> byPort;
  for (const auto& process : processes)
    for (const auto& socket : process.sockets) {
      auto found = byPort.find(socket.port);
      if (found != byPort.end() && found->second.scope == ListeningScope::anyAddress) continue;
      byPort.insert_or_assign(socket.port,
                              domain::PreviewListener{socket.port, socket.scope, process.name,
                                                      domain::ProcessID(process.pid), std::nullopt});
    }
  std::vector<domain::PreviewListener> listeners;
  for (auto& [port, listener] : byPort) listeners.push_back(std::move(listener));
  return listeners;
}

SystemListeningSockets::SystemListeningSockets(pid_t ownPID, std::filesystem::path procRoot)
    : ownPID_(ownPID), procRoot_(std::move(procRoot)) {}

std::expected<std::vector<domain::PreviewListener>, ListeningSocketsFailure>
SystemListeningSockets::listeners() const {
  auto listening = tcpListeners();
  if (!listening) return std::unexpected(listening.error());
  auto user = ::geteuid();
  std::erase_if(*listening, [user](const auto& entry) { return entry.second.userID != user; });
  auto entries = posix::listDirectory(procRoot_);
  if (!entries) return std::unexpected(ListeningSocketsFailure{entries.error().code});
  std::vector<std::int32_t> pids;
  for (const auto& entry : *entries) {
    auto pid = number(entry.name);
    if (pid && *pid > 0 && *pid != ownPID_ && entry.status.st_uid == user)
      pids.push_back(static_cast<std::int32_t>(*pid));
  }
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessSockets> processes;
  for (auto pid : pids) {
    auto folder = procRoot_ / std::to_string(pid);
    auto sockets = socketsOf(folder, *listening);
    if (!sockets.empty()) processes.push_back(ProcessSockets{pid, nameOf(folder), std::move(sockets)});
  }
  return mergeListeners(processes);
}

std::set<domain::LoopbackPort> SystemListeningSockets::ownPorts() const {
  auto listening = tcpListeners();
  if (!listening) return {};
  std::set<domain::LoopbackPort> ports;
  for (const auto& socket : socketsOf(procRoot_ / std::to_string(ownPID_), *listening))
    ports.insert(socket.port);
  return ports;
}

}  // namespace qv::preview
