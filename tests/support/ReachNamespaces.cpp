#include "support/ReachNamespaces.h"

#include <unistd.h>

#include <initializer_list>
#include <string_view>

#include "support/NatNamespaces.h"

namespace qv::testing {

namespace {

std::string cat(std::initializer_list<std::string_view> parts) { return transport::testing::joinedText(parts); }

}  // namespace

std::optional<std::string> ReachNamespaces::unavailable() { return transport::testing::NatNamespaces::unavailable(); }

ReachNamespaces::ReachNamespaces(Masquerade agentSide, Masquerade phoneSide) {
  const auto suffix = std::to_string(::getpid());
  internet_ = cat({"qv-net-", suffix});
  agentRouter_ = cat({"qv-rta-", suffix});
  phoneRouter_ = cat({"qv-rtp-", suffix});
  agentNetwork_ = cat({"qv-lana-", suffix});
  phoneNetwork_ = cat({"qv-lanp-", suffix});
  for (const auto* space : {&internet_, &agentRouter_, &phoneRouter_, &agentNetwork_, &phoneNetwork_}) {
    if (!step(cat({"ip netns add ", *space})) || !step(cat({"ip -n ", *space, " link set lo up"}))) return;
  }
  // The internet carries the routers' traffic between them, and holds the node's address.
  if (!step(cat({"ip -n ", internet_, " addr add ", nodeAddress, "/32 dev lo"})) ||
      !step(cat({"ip netns exec ", internet_, " sysctl -q -w net.ipv4.ip_forward=1"})))
    return;
  // Each router: its outside link to the internet on a /30 of its own, its inside link to its network.
  struct Side {
    const std::string& router;
    const std::string& network;
    const char* letter;
    const char* outside;   // the router's outside address
    const char* internet;  // the internet's end of that link
    const char* subnet;    // the network's first three octets
    Masquerade masquerade;
  };
  const Side sides[] = {{agentRouter_, agentNetwork_, "a", "203.0.113.1", "203.0.113.2", "10.43.1", agentSide},
                        {phoneRouter_, phoneNetwork_, "p", "203.0.113.5", "203.0.113.6", "10.43.2", phoneSide}};
  for (const auto& side : sides) {
    const std::string router = cat({"ip -n ", side.router, " "});
    const std::string network = cat({"ip -n ", side.network, " "});
    const std::string net = cat({"ip -n ", internet_, " "});
    const std::string inRouter = cat({"ip netns exec ", side.router, " "});
    const std::string out = cat({side.letter, "out"}), up = cat({side.letter, "up"});
    const std::string in = cat({side.letter, "in"}), lan = cat({side.letter, "lan"});
    const std::string steps[] = {
        cat({"ip link add ", out, " netns ", side.router, " type veth peer name ", up, " netns ", internet_}),
        cat({"ip link add ", in, " netns ", side.router, " type veth peer name ", lan, " netns ", side.network}),
        cat({router, "addr add ", side.outside, "/30 dev ", out}),
        cat({net, "addr add ", side.internet, "/30 dev ", up}),
        cat({router, "addr add ", side.subnet, ".1/24 dev ", in}),
        cat({network, "addr add ", side.subnet, ".2/24 dev ", lan}),
        cat({router, "link set ", out, " up"}),
        cat({router, "link set ", in, " up"}),
        cat({net, "link set ", up, " up"}),
        cat({network, "link set ", lan, " up"}),
        cat({router, "route add default via ", side.internet}),
        cat({network, "route add default via ", side.subnet, ".1"}),
        cat({inRouter, "sysctl -q -w net.ipv4.ip_forward=1"}),
        cat({inRouter, "nft add table ip nat"}),
        cat({inRouter, "nft 'add chain ip nat postrouting { type nat hook postrouting priority 100 ; }'"}),
        cat({inRouter, "nft add rule ip nat postrouting oifname ", out, " masquerade",
             side.masquerade == Masquerade::fullyRandom ? " fully-random" : ""}),
        // Like a home router, it keeps no state for what arrives unasked at itself: an entry for a
        // phone's early probe would take the very mapping the agent's own probe needs, and the NAT would
        // move the agent's probe to another port.
        cat({inRouter, "nft add table ip filter"}),
        cat({inRouter, "nft 'add chain ip filter input { type filter hook input priority 0 ; }'"}),
        cat({inRouter, "nft add rule ip filter input iifname ", out, " ct state new drop"}),
    };
    for (const auto& command : steps)
      if (!step(command)) return;
  }
}

ReachNamespaces::~ReachNamespaces() {
  // Deleting a namespace takes its interfaces, and the veth pairs with them.
  for (const auto* space : {&agentNetwork_, &phoneNetwork_, &agentRouter_, &phoneRouter_, &internet_})
    transport::testing::runQuietly(cat({"ip netns del ", *space}));
}

const std::string& ReachNamespaces::name(Place place) const {
  switch (place) {
    case Place::internet: return internet_;
    case Place::agentNetwork: return agentNetwork_;
    case Place::phoneNetwork: break;
  }
  return phoneNetwork_;
}

bool ReachNamespaces::step(const std::string& command) {
  if (transport::testing::runQuietly(command)) return true;
  failure_ = command;
  return false;
}

bool ReachNamespaces::run(Place place, const std::string& command) const {
  return transport::testing::runQuietly(cat({"ip netns exec ", name(place), " ", command}));
}

void ReachNamespaces::in(Place place, const std::function<void()>& work) const {
  transport::testing::inNamedNamespace(name(place), work);
}

}  // namespace qv::testing
