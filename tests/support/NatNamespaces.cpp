// The namespaces are made with ip and nft, run from the calling thread so they act on its namespace.
#include "support/NatNamespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace qv::transport::testing {

namespace {

std::string cat(std::initializer_list<std::string_view> parts) { return joinedText(parts); }

}  // namespace

std::string joinedText(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (const auto part : parts) joined.append(part);
  return joined;
}

bool runQuietly(const std::string& command) { return std::system(cat({command, " >/dev/null 2>&1"}).c_str()) == 0; }

std::optional<std::string> NatNamespaces::unavailable() {
  if (::geteuid() != 0) return "network namespaces need root";
  for (const char* tool : {"/usr/sbin/ip", "/usr/sbin/nft"})
    if (!std::filesystem::exists(tool)) return cat({tool, " is missing: scripts/setup adds it"});
  return std::nullopt;
}

NatNamespaces::NatNamespaces(Mapping mapping) {
  const auto suffix = std::to_string(::getpid());
  router_ = cat({"qv-router-", suffix});
  peer_ = cat({"qv-peer-", suffix});
  original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
    failure_ = "unshare";
    return;
  }
  const std::string_view masquerade =
      mapping == Mapping::endpointDependent ? "masquerade fully-random" : "masquerade";
  const std::string inRouter = cat({"ip netns exec ", router_, " "});
  const std::string router = cat({"ip -n ", router_, " "});
  const std::string peer = cat({"ip -n ", peer_, " "});
  const std::string steps[] = {
      cat({"ip netns add ", router_}),
      cat({"ip netns add ", peer_}),
      "ip link set lo up",
      cat({router, "link set lo up"}),
      cat({peer, "link set lo up"}),
      cat({"ip link add host0 type veth peer name inside0 netns ", router_}),
      cat({router, "link add outside0 type veth peer name peer0 netns ", peer_}),
      cat({"ip addr add ", hostAddress, "/24 dev host0"}),
      "ip link set host0 up",
      "ip route add default via 10.43.1.1",
      cat({router, "addr add 10.43.1.1/24 dev inside0"}),
      cat({router, "addr add ", routerOutside, "/24 dev outside0"}),
      cat({router, "link set inside0 up"}),
      cat({router, "link set outside0 up"}),
      cat({peer, "addr add ", peerAddress, "/24 dev peer0"}),
      cat({peer, "addr add ", secondPeerAddress, "/24 dev peer0"}),
      cat({peer, "link set peer0 up"}),
      cat({inRouter, "sysctl -q -w net.ipv4.ip_forward=1"}),
      cat({inRouter, "nft add table ip nat"}),
      cat({inRouter, "nft 'add chain ip nat postrouting { type nat hook postrouting priority 100 ; }'"}),
      cat({inRouter, "nft add rule ip nat postrouting oifname outside0 ", masquerade}),
  };
  for (const auto& step : steps)
    if (!run(step)) return;
}

NatNamespaces::~NatNamespaces() {
  if (original_ >= 0) {
    ::setns(original_, CLONE_NEWNET);
    ::close(original_);
  }
  // Deleting the router's and the peer's namespaces takes their interfaces, and the veth pairs with them.
  for (const auto& name : {router_, peer_})
    [[maybe_unused]] const int ignored = std::system(cat({"ip netns del ", name, " 2>/dev/null"}).c_str());
}

bool NatNamespaces::run(const std::string& command) {
  if (runQuietly(command)) return true;
  failure_ = command;
  return false;
}

void NatNamespaces::inPeer(const std::function<void()>& work) const { inNamedNamespace(peer_, work); }

void inNamedNamespace(const std::string& name, const std::function<void()>& work) {
  const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int there = ::open(cat({"/run/netns/", name}).c_str(), O_RDONLY | O_CLOEXEC);
  if (here >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0) {
    work();
    ::setns(here, CLONE_NEWNET);
  }
  if (there >= 0) ::close(there);
  if (here >= 0) ::close(here);
}

}  // namespace qv::transport::testing
