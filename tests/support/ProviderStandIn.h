// Starts the loopback HTTPS stand-in of CI providers (ci_provider_stand_in.py) with a throw-away CA.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/ScriptPeer.h"
#include "support/TemporaryFolder.h"

namespace qv::test {

class ProviderStandIn {
 public:
  // The three listeners: 127.0.0.1, a second port of 127.0.0.1, and 127.0.0.2.
  enum class Listener { main, otherPort, otherHost };

  // Makes the CA and the server certificate (SAN IP:127.0.0.1, IP:127.0.0.2) in a private folder, points
  // SSL_CERT_FILE at the CA and starts the server. Throws std::runtime_error when anything fails.
  ProviderStandIn();
  ~ProviderStandIn();
  ProviderStandIn(const ProviderStandIn&) = delete;
  ProviderStandIn& operator=(const ProviderStandIn&) = delete;

  std::uint16_t port(Listener listener = Listener::main) const;
  std::string host(Listener listener = Listener::main) const;
  // "https://<host>:<port>" followed by the target.
  std::string url(std::string_view target, Listener listener = Listener::main) const;
  const std::filesystem::path& caFile() const { return caFile_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // Replaces the route table: the JSON text of an array of routes (see the script).
  void setRoutes(std::string_view routesJson) const;
  // Plays one CI service ("github", "gitlab", "jenkins") from the state.json in `stateFolder`, read afresh at this call;
  // routes of the table still answer first.
  void setPersonality(std::string_view name, const std::filesystem::path& stateFolder);
  // Moves every run of the personality on one step through its control route.
  void advance() const;
  // The requests served so far, one JSON object text each, oldest first.
  std::vector<std::string> requests() const;
  void clearRequests() const;

 private:
  TemporaryFolder folder_;
  std::filesystem::path caFile_;
  std::unique_ptr<ScriptPeer> peer_;
  std::uint16_t ports_[3] = {0, 0, 0};
  // Guards the control route; a new one per stand-in.
  std::string controlSecret_;
  std::uint64_t personalityGeneration_ = 0;
};

}  // namespace qv::test
