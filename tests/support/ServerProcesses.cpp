// Shared pieces of the tests' database servers.
#include "support/ServerProcesses.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include <fmt/format.h>

namespace qv::databases::testing {

int freeLoopbackPort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket);
  return ntohs(address.sin_port);
}

int listenOnLoopback(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string runUnprivileged(const std::string& command) {
  // The servers refuse to run as root: every command runs as nobody then.
  const std::string prefix = ::getuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups -- " : "";
  const std::string full = prefix + "sh -c " + shellQuoted(command) + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(full.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (const auto read = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), read);
    if (::pclose(pipe) != 0) return "!" + output;
  }
  return output;
}

std::string makeTestCertificates(const std::filesystem::path& folder) {
  return runUnprivileged(fmt::format(
      "cd {} && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -subj /CN=QuorvantelTestCA "
      "-days 2 && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost && "
      "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext && openssl x509 -req -in server.csr -CA "
      "ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 -extfile san.ext && chmod 600 server.key",
      folder.string()));
}

}  // namespace qv::databases::testing
