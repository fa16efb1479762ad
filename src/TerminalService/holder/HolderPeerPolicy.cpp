// The holder's peer policy: the path rule over /proc, with a process descriptor that proves the peer
// read was still the process that connected.
#include "TerminalService/holder/HolderPeerPolicy.h"

#include <poll.h>

#include <algorithm>
#include <filesystem>

#include "TerminalService/holder/HolderChannel.h"
#include "platform/posix/SystemCalls.h"

namespace qv::terminal {

namespace posix = platform::posix;

namespace {

std::optional<std::string> executableOf(pid_t process) {
  auto link = posix::readLink("/proc/" + std::to_string(process) + "/exe");
  if (!link || link->empty()) return std::nullopt;
  return *link;
}

// The user namespace a process runs in, as the device and inode of its namespace link.
std::optional<std::pair<dev_t, ino_t>> userNamespaceOf(const std::string& process) {
  auto status = posix::stat("/proc/" + process + "/ns/user");
  if (!status) return std::nullopt;
  return std::pair(status->st_dev, status->st_ino);
}

std::optional<std::string> resolved(const std::string& path) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(std::filesystem::absolute(path, error), error);
  if (error) return std::nullopt;
  return canonical.string();
}

bool hasEnded(int pidfd) {
  pollfd watched{pidfd, POLLIN, 0};
  const auto ready = posix::poll(std::span(&watched, 1), 0);
  return !ready || *ready > 0;
}

// The absolute entries of the ':'-separated list `name` holds in `environment`.
std::vector<std::string> absoluteEntries(const std::map<std::string, std::string>& environment, std::string_view name) {
  std::vector<std::string> entries;
  auto found = environment.find(std::string(name));
  if (found == environment.end()) return entries;
  std::string_view listed = found->second;
  while (!listed.empty()) {
    const auto end = std::min(listed.find(':'), listed.size());
    std::string entry(listed.substr(0, end));
    listed.remove_prefix(std::min(end + 1, listed.size()));
    if (entry.starts_with('/')) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::string HolderPeerPolicy::text(Refusal refusal) {
  switch (refusal) {
    case Refusal::tokenUnavailable: return "peer token unavailable";
    case Refusal::executableDiffers: return "peer executable differs";
    case Refusal::foreignNamespace:
      return "peer runs in another user namespace";
  }
  return "peer token unavailable";
}

HolderPeerPolicy HolderPeerPolicy::fromEnvironment(const std::map<std::string, std::string>& environment) {
  PathRule rule;
  if (auto own = executableOf(posix::processID())) rule.paths.push_back(*own);
  for (const auto& entry : absoluteEntries(environment, trustedPathVariable)) {
    if (auto path = resolved(entry)) rule.paths.push_back(*path);
  }
  rule.links = absoluteEntries(environment, trustedLinkVariable);
  return HolderPeerPolicy(std::move(rule));
}

HolderPeerPolicy HolderPeerPolicy::ownExecutableAnd(const std::vector<std::string>& others) {
  PathRule rule;
  if (auto own = executableOf(posix::processID())) rule.paths.push_back(*own);
  for (const auto& other : others) {
    if (auto path = resolved(other)) rule.paths.push_back(*path);
  }
  return HolderPeerPolicy(std::move(rule));
}

std::optional<HolderPeerPolicy::Refusal> HolderPeerPolicy::evaluate(const HolderChannel& channel) const {
  if (std::holds_alternative<SameUserRule>(rule_)) return std::nullopt;
  const auto process = channel.peerProcessID();
  if (!process) return Refusal::tokenUnavailable;
  return evaluateProcess(*process);
}

std::optional<HolderPeerPolicy::Refusal> HolderPeerPolicy::evaluateProcess(pid_t process) const {
  const auto* rule = std::get_if<PathRule>(&rule_);
  if (!rule) return std::nullopt;
  // The descriptor pins the process: if it is still alive after the link was read, the link was its own
  // and not that of a process that took over its id.
  auto pinned = posix::pidfdOpen(process);
  if (!pinned) return Refusal::tokenUnavailable;
  const auto executable = executableOf(process);
  const auto peerNamespace = userNamespaceOf(std::to_string(process));
  const auto ownNamespace = userNamespaceOf("self");
  if (!executable || !peerNamespace || !ownNamespace || hasEnded(pinned->get()))
    return Refusal::tokenUnavailable;
  const bool linked = std::ranges::any_of(rule->links, [&](const std::string& link) { return resolved(link) == executable; });
  if (!linked && std::ranges::find(rule->paths, *executable) == rule->paths.end()) return Refusal::executableDiffers;
  if (*peerNamespace != *ownNamespace) return Refusal::foreignNamespace;
  return std::nullopt;
}

}  // namespace qv::terminal
