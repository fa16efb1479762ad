// The TCP ports on which the user's processes accept connections on the loopback address or on every
// address, read from the kernel's socket table; nothing is connected to.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "domain/PreviewListener.h"

namespace qv::preview {

// The socket table could not be read; `code` is the errno of the failing step.
struct ListeningSocketsFailure {
  std::int32_t code = 0;
  friend bool operator==(const ListeningSocketsFailure&, const ListeningSocketsFailure&) = default;
};

// Blocking; callers run it off the io threads.
class ListeningSocketsReading {
 public:
  virtual ~ListeningSocketsReading() = default;
  // One per port, sorted by port, the agent's own process left out; `speaksHTTP` is left unknown.
  virtual std::expected<std::vector<domain::PreviewListener>, ListeningSocketsFailure> listeners() const = 0;
  // Where the agent itself listens; empty when that cannot be read.
  virtual std::set<domain::LoopbackPort> ownPorts() const = 0;
};

struct ListeningSocket {
  domain::LoopbackPort port;
  domain::ListeningScope scope = domain::ListeningScope::loopback;
  friend bool operator==(const ListeningSocket&, const ListeningSocket&) = default;
};

// Only the exact loopback or wildcard addresses count (IPv4-mapped ones in an IPv6 socket included):
// a server on a network interface's address, on 127.0.0.2 or link-local is not reachable as a preview.
// `address` holds 4 bytes for AF_INET and 16 for AF_INET6.
std::optional<domain::ListeningScope> listeningScope(int family, std::span<const std::uint8_t> address);

struct ProcessSockets {
  std::int32_t pid = 0;
  std::optional<std::string> name;
  // In descriptor order.
  std::vector<ListeningSocket> sockets;
};

// One listener per port: a port on every address keeps its first holder, one on loopback goes to its
// last holder unless a process holds it on every address. Sorted by port.
std::vector<domain::PreviewListener> mergeListeners(const std::vector<ProcessSockets>& processes);

// Listening TCP sockets from NETLINK_SOCK_DIAG (IPv4 and IPv6), tied to processes through their
// descriptors under `procRoot`; only the effective user's processes are read.
class SystemListeningSockets final : public ListeningSocketsReading {
 public:
  explicit SystemListeningSockets(pid_t ownPID, std::filesystem::path procRoot = "/proc");
  std::expected<std::vector<domain::PreviewListener>, ListeningSocketsFailure> listeners() const override;
  std::set<domain::LoopbackPort> ownPorts() const override;

 private:
  pid_t ownPID_;
  std::filesystem::path procRoot_;
};

}  // namespace qv::preview
