// Whole reads and writes on a blocking stream socket, for tests that speak a protocol by hand.
#pragma once

#include <sys/socket.h>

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

}  // namespace qv::test
