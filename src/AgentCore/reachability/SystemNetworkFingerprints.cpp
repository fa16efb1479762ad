// The system's network fingerprints: interfaces from getifaddrs, gateways from an rtnetlink route dump,
// read again on every link, address or route notification.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <set>
#include <thread>

#include "AgentCore/reachability/NetworkChangeWatch.h"

namespace qv::agent {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::string> usableInterfaces() {
  std::set<std::string> names;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  for (auto* each = list; each; each = each->ifa_next) {
    if (!each->ifa_addr || !each->ifa_name) continue;
    const auto family = each->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    if (!(each->ifa_flags & IFF_UP) || (each->ifa_flags & IFF_LOOPBACK)) continue;
    names.insert(each->ifa_name);
  }
  ::freeifaddrs(list);
  return {names.begin(), names.end()};
}

// The gateways of the main table's default routes of one family.
void appendGateways(int family, std::vector<std::string>& out) {
  Descriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (socket.get() < 0) return;
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = static_cast<unsigned char>(family);
  if (::send(socket.get(), &request, request.header.nlmsg_len, 0) < 0) return;
  std::array<char, 32768> buffer{};
  for (;;) {
    const auto received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
    if (received <= 0) return;
    auto remaining = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) return;
      if (header->nlmsg_type != RTM_NEWROUTE) continue;
      const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
      if (route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN) continue;
      auto length = static_cast<int>(RTM_PAYLOAD(header));
      for (const auto* attribute = RTM_RTA(route); RTA_OK(attribute, length);
           attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type != RTA_GATEWAY) continue;
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (::inet_ntop(family, RTA_DATA(attribute), text.data(), text.size())) out.emplace_back(text.data());
      }
    }
  }
}

// The body of a stream's thread: the first fingerprint at once, then one after each burst of
// notifications, until the stream ends.
void follow(const concurrency::AsyncStream<NetworkFingerprint>::Continuation& continuation, int wake,
            const std::atomic<bool>& ended) {
  Descriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  const bool subscribed = socket.get() >= 0 &&
                          ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  continuation.yield(SystemNetworkFingerprints::current());
  if (!subscribed) {
    continuation.finish();
    return;
  }
  std::array<char, 16384> buffer{};
  while (!ended.load()) {
    std::array<pollfd, 2> waits{pollfd{socket.get(), POLLIN, 0}, pollfd{wake, POLLIN, 0}};
    if (::poll(waits.data(), waits.size(), -1) < 0) continue;
    if (ended.load() || (waits[1].revents & POLLIN)) break;
    bool changed = false;
    for (;;) {
      const auto received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
      if (received > 0 || (received < 0 && errno == ENOBUFS)) {
        changed = true;  // an overrun lost notifications: read the network again all the same
        continue;
      }
      break;
    }
    if (changed) continuation.yield(SystemNetworkFingerprints::current());
  }
}

}  // namespace

NetworkFingerprint SystemNetworkFingerprints::current() {
  auto interfaces = usableInterfaces();
  std::vector<std::string> gateways;
  appendGateways(AF_INET, gateways);
  appendGateways(AF_INET6, gateways);
  const bool usable = !interfaces.empty();
  return NetworkFingerprint::of(usable, std::move(interfaces), std::move(gateways));
}

// What one stream's thread shares with its owner: the wake-up and the end flag the stream's end sets,
// and the thread itself, which the owner joins.
struct SystemNetworkFingerprints::Follower {
  Descriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<bool> ended{false};
  std::atomic<bool> done{false};
  std::thread thread;

  void end() {
    ended.store(true);
    const std::uint64_t one = 1;
    if (wake.get() >= 0) [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof one);
  }
};

SystemNetworkFingerprints::~SystemNetworkFingerprints() {
  std::vector<std::shared_ptr<Follower>> followers;
  {
    std::lock_guard lock(mutex_);
    followers.swap(followers_);
  }
  for (const auto& follower : followers) {
    follower->end();
    if (follower->thread.joinable()) follower->thread.join();
  }
}

// One thread per stream waits for notifications (or for its stream's end, through an eventfd) and yields
// the fingerprint after each burst; the first one is the network as it is now.
concurrency::AsyncStream<NetworkFingerprint> SystemNetworkFingerprints::fingerprints() {
  auto [stream, continuation] = concurrency::AsyncStream<NetworkFingerprint>::makeStream();
  auto follower = std::make_shared<Follower>();
  continuation.onTermination([weak = std::weak_ptr<Follower>(follower)](concurrency::StreamTermination) {
    if (auto held = weak.lock()) held->end();
  });
  follower->thread = std::thread([continuation, follower = follower.get()] {
    follow(continuation, follower->wake.get(), follower->ended);
    follower->done.store(true);
  });
  std::lock_guard lock(mutex_);
  // Threads of streams that have ended are joined as new ones start.
  std::erase_if(followers_, [](const std::shared_ptr<Follower>& ended) {
    if (!ended->done.load()) return false;
    ended->thread.join();
    return true;
  });
  followers_.push_back(std::move(follower));
  return std::move(stream);
}

}  // namespace qv::agent
