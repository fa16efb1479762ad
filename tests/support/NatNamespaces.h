// A NAT in network namespaces: the calling thread moves into a fresh namespace (this computer's side),
// behind a router namespace that masquerades its traffic towards a peer namespace. Needs root and nft.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace qv::transport::testing {

// Text built by appending: g++ 12 warns falsely about chains of string concatenation.
std::string joinedText(std::initializer_list<std::string_view> parts);
// Runs a shell command with its output dropped; true when it succeeded.
bool runQuietly(const std::string& command);
// Runs `work` on the calling thread inside the named namespace (/run/netns/<name>), then moves it back.
void inNamedNamespace(const std::string& name, const std::function<void()>& work);

class NatNamespaces {
 public:
  // fully-random masquerading picks a new mapped port per destination.
  enum class Mapping { endpointIndependent, endpointDependent };

  static constexpr const char* hostAddress = "10.43.1.2";
  static constexpr const char* routerOutside = "198.51.100.1";
  static constexpr const char* peerAddress = "198.51.100.2";
  static constexpr const char* secondPeerAddress = "198.51.100.3";

  // Why this machine cannot build the namespaces, or none when it can.
  static std::optional<std::string> unavailable();

  // Threads this thread starts from now on share its new namespace; the destructor moves it back, after
  // every such thread has ended.
  explicit NatNamespaces(Mapping mapping);
  ~NatNamespaces();
  NatNamespaces(const NatNamespaces&) = delete;
  NatNamespaces& operator=(const NatNamespaces&) = delete;

  // The step that failed, or none once everything is up.
  const std::optional<std::string>& failure() const { return failure_; }
  // Runs `work` on the calling thread inside the peer's namespace (sockets made there stay there).
  void inPeer(const std::function<void()>& work) const;

 private:
  bool run(const std::string& command);
  int original_ = -1;
  std::string router_;
  std::string peer_;
  std::optional<std::string> failure_;
};

}  // namespace qv::transport::testing
