// coturn answering STUN only, on the given addresses at one port, for reflection tests and benchmarks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

class StunServer {
 public:
  // Started in the calling thread's network namespace; started() is false when turnserver is missing.
  StunServer(const std::vector<std::string>& addresses, std::uint16_t port);
  ~StunServer();
  StunServer(const StunServer&) = delete;
  StunServer& operator=(const StunServer&) = delete;

  static bool installed();
  bool started() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace qv::test
