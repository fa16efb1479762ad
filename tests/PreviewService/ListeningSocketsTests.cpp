// Listening-socket discovery: the scope of each address, one listener per port, and real sockets.
#include "PreviewService/ListeningSockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include "platform/posix/SystemCalls.h"

namespace qv::preview {
namespace {

using domain::ListeningScope;
namespace posix = platform::posix;

std::vector<std::uint8_t> address(int family, const char* text) {
  std::vector<std::uint8_t> bytes(family == AF_INET ? 4 : 16);
  EXPECT_EQ(::inet_pton(family, text, bytes.data()), 1) << text;
  return bytes;
}

TEST(ListeningScope, OnlyExactLoopbackAndWildcardAddressesCount) {
  struct Case {
    int family;
    const char* address;
    std::optional<ListeningScope> scope;
  };
  const Case cases[] = {
      {AF_INET, "0.0.0.0", ListeningScope::anyAddress},
      {AF_INET, "127.0.0.1", ListeningScope::loopback},
      {AF_INET, "127.0.0.2", std::nullopt},
      {AF_INET, "192.168.1.20", std::nullopt},
      {AF_INET6, "::", ListeningScope::anyAddress},
      {AF_INET6, "::1", ListeningScope::loopback},
      {AF_INET6, "::ffff:0.0.0.0", ListeningScope::anyAddress},
      {AF_INET6, "::ffff:127.0.0.1", ListeningScope::loopback},
      {AF_INET6, "::ffff:127.0.0.2", std::nullopt},
      {AF_INET6, "::2", std::nullopt},
      {AF_INET6, "fe80::1", std::nullopt},
      {AF_INET6, "1::1", std::nullopt},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(listeningScope(testCase.family, address(testCase.family, testCase.address)), testCase.scope)
        << testCase.address;
}

domain::LoopbackPort port(std::int64_t value) {
  return *domain::LoopbackPort::make(value);
}

TEST(MergeListeners, OnePerPortEveryAddressWinsALaterLoopbackReplaces) {
  auto listener = [](std::int64_t number, ListeningScope scope, std::int32_t pid) {
    return domain::PreviewListener{port(number), scope, "p" + std::to_string(pid), domain::ProcessID(pid),
                                   std::nullopt};
  };
  using S = ListeningScope;
  auto merged = mergeListeners({
      {10, "p10", {{port(3000), S::loopback}, {port(3000), S::anyAddress}, {port(8080), S::loopback}}},
      {11, "p11", {{port(8080), S::loopback}, {port(3000), S::loopback}, {port(443), S::anyAddress}}},
      {12, "p12", {{port(443), S::anyAddress}}},
  });
  EXPECT_EQ(merged, (std::vector<domain::PreviewListener>{listener(443, S::anyAddress, 11),
                                                          listener(3000, S::anyAddress, 10),
                                                          listener(8080, S::loopback, 11)}));
  EXPECT_TRUE(mergeListeners({}).empty());
}

// Listens on `text` with an ephemeral port; the port chosen.
struct Listener {
  posix::UniqueFd socket;
  std::uint16_t port = 0;
};
Listener listenOn(int family, const char* text, int type = SOCK_STREAM) {
  auto made = posix::socket(family, type, 0);
  EXPECT_TRUE(made);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &v4->sin_addr);
    length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &v6->sin6_addr);
    length = sizeof(sockaddr_in6);
    (void)posix::setSocketOption(made->get(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
  }
  EXPECT_TRUE(posix::bind(made->get(), reinterpret_cast<sockaddr*>(&storage), length)) << text;
  if (type == SOCK_STREAM) {
    EXPECT_TRUE(posix::listen(made->get(), 4));
  }
  socklen_t bound = sizeof(storage);
  EXPECT_TRUE(posix::localAddress(made->get(), reinterpret_cast<sockaddr*>(&storage), bound));
  auto chosen = family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port;
  return Listener{std::move(*made), ntohs(chosen)};
}

TEST(SystemListeningSockets, ListsTheUsersListenersByScope) {
  struct Case {
    int family;
    const char* address;
    int type;
    std::optional<ListeningScope> scope;
  };
  const Case cases[] = {
      {AF_INET, "127.0.0.1", SOCK_STREAM, ListeningScope::loopback},
      {AF_INET, "0.0.0.0", SOCK_STREAM, ListeningScope::anyAddress},
      {AF_INET6, "::1", SOCK_STREAM, ListeningScope::loopback},
      {AF_INET6, "::", SOCK_STREAM, ListeningScope::anyAddress},
      {AF_INET6, "::ffff:127.0.0.1", SOCK_STREAM, ListeningScope::loopback},
      {AF_INET, "127.0.0.2", SOCK_STREAM, std::nullopt},
      {AF_INET, "127.0.0.1", SOCK_DGRAM, std::nullopt},
  };
  std::vector<Listener> open;
  for (const auto& testCase : cases)
    open.push_back(listenOn(testCase.family, testCase.address, testCase.type));

  // This test's process stands for another of the user's processes.
  auto listed = SystemListeningSockets(-1).listeners();
  ASSERT_TRUE(listed) << listed.error().code;
  std::set<domain::LoopbackPort> expectedOwn;
  for (std::size_t index = 0; index < open.size(); ++index) {
    auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& listener) {
      return listener.port.rawValue() == open[index].port;
    });
    if (!cases[index].scope) {
      EXPECT_EQ(found, listed->end()) << cases[index].address;
      continue;
    }
    expectedOwn.insert(port(open[index].port));
    ASSERT_NE(found, listed->end()) << cases[index].address;
    EXPECT_EQ(found->scope, *cases[index].scope) << cases[index].address;
    EXPECT_EQ(found->pid, domain::ProcessID(::getpid()));
    EXPECT_EQ(found->processName, "PreviewService_");
    EXPECT_EQ(found->speaksHTTP, std::nullopt);
  }
  EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(),
                             [](const auto& a, const auto& b) { return a.port < b.port; }));

  SystemListeningSockets own(::getpid());
  EXPECT_EQ(own.ownPorts(), expectedOwn);
  auto others = own.listeners();
  ASSERT_TRUE(others);
  for (const auto& listener : *others) EXPECT_NE(listener.pid, domain::ProcessID(::getpid()));
}

}  // namespace
}  // namespace qv::preview
