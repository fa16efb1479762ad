// A TCP server on a loopback address for the preview tests: each accepted connection is handed to the
// test's own function on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/PreviewListener.h"
#include "platform/posix/SystemCalls.h"

namespace qv::preview::testing {

class LoopbackServer {
 public:
  using Serve = std::function<void(int connection)>;

  LoopbackServer(const char* address, Serve serve) : serve_(std::move(serve)) {
    namespace posix = platform::posix;
    bool isIPv6 = std::string_view(address).find(':') != std::string_view::npos;
    listening_ = std::move(*posix::socket(isIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (isIPv6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &v6->sin6_addr);
      (void)posix::setSocketOption(listening_.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1);
      length = sizeof(*v6);
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &v4->sin_addr);
      length = sizeof(*v4);
    }
    (void)posix::bind(listening_.get(), reinterpret_cast<sockaddr*>(&storage), length);
    (void)posix::listen(listening_.get(), 16);
    socklen_t bound = sizeof(storage);
    (void)posix::localAddress(listening_.get(), reinterpret_cast<sockaddr*>(&storage), bound);
    port_ = ntohs(isIPv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    acceptor_ = std::thread([this] {
      while (true) {
        int connection = ::accept(listening_.get(), nullptr, nullptr);
        if (connection < 0) return;
        ++accepted_;
        workers_.emplace_back([this, connection] {
          serve_(connection);
          ::close(connection);
        });
      }
    });
  }
  ~LoopbackServer() {
    ::shutdown(listening_.get(), SHUT_RDWR);
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
  }

  domain::LoopbackPort port() const { return *domain::LoopbackPort::make(port_); }
  int accepted() const { return accepted_; }

  static void write(int connection, std::string_view text) {
    (void)::send(connection, text.data(), text.size(), MSG_NOSIGNAL);
  }
  // Everything the peer sends until it ends its side.
  static std::string readToEnd(int connection) {
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::recv(connection, buffer, sizeof(buffer), 0)) > 0)
      text.append(buffer, static_cast<std::size_t>(count));
    return text;
  }

 private:
  Serve serve_;
  platform::posix::UniqueFd listening_;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace qv::preview::testing
