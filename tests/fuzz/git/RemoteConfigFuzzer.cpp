// Feeds arbitrary text to the remote configuration parser and the SSH helpers: no reported address
// keeps a password, and every SSH host is made of allowed characters only.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "git/RemoteReader.h"

namespace {

void checkHost(const std::optional<std::string>& host) {
  if (!host) return;
  if (host->empty() || host->front() == '-') std::abort();
  for (char c : *host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& remote : qv::git::RemoteReader::parseRemotes(text)) {
    if (remote.name.empty() || remote.fetchURL.empty()) std::abort();
    if (remote.pushURL && *remote.pushURL == remote.fetchURL) std::abort();
    // Stripping is idempotent: nothing is left to strip.
    if (qv::git::RemoteReader::strippingCredentials(remote.fetchURL) != remote.fetchURL) std::abort();
    checkHost(qv::git::RemoteReader::sshHost(remote.fetchURL));
  }
  checkHost(qv::git::RemoteReader::sshHost(text));
  qv::git::SSHRemoteHost::hostName(text);
  return 0;
}
