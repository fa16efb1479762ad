// Plain sockets in tests that speak a protocol by hand: whole reads and writes on a blocking stream
// socket, and the wait for a local UDP port to close.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::test {

// False when the peer ended the stream or the read failed first.
inline bool readExactly(int socket, std::uint8_t* into, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const auto got = ::recv(socket, into + done, count - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Stops quietly at the first failed send.
inline void writeAll(int socket, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const auto sent = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

// Sends to the connected UDP socket's peer until the system reports the port closed (for up to 20 s).
inline bool refusedByClosedPort(int socket) {
  timeval brief{0, 100'000};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
  for (int attempt = 0; attempt < 200; ++attempt) {
    ::send(socket, "anyone?", 7, 0);
    char buffer[16];
    if (::recv(socket, buffer, sizeof buffer, 0) < 0 && errno == ECONNREFUSED) return true;
  }
  return false;
}

}  // namespace qv::test
