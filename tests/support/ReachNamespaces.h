// Two local networks behind NATs and an "internet" between them, in network namespaces made with ip and
// nft: the agent's network behind one router, a phone's network behind another, and a node's public
// address in the internet namespace. Needs root and nft.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qv::testing {

class ReachNamespaces {
 public:
  enum class Place { internet, agentNetwork, phoneNetwork };
  // "masquerade" keeps a flow's mapped port where it can; "fully-random" picks a new one per destination.
  enum class Masquerade { plain, fullyRandom };

  // Where the node listens, in the internet namespace.
  static constexpr const char* nodeAddress = "192.0.2.10";
  static constexpr const char* agentAddress = "10.43.1.2";
  static constexpr const char* phoneAddress = "10.43.2.2";

  // Why this machine cannot build the namespaces, or none when it can.
  static std::optional<std::string> unavailable();

  ReachNamespaces(Masquerade agentSide, Masquerade phoneSide);
  ~ReachNamespaces();
  ReachNamespaces(const ReachNamespaces&) = delete;
  ReachNamespaces& operator=(const ReachNamespaces&) = delete;

  // The step that failed, or none once everything is up.
  const std::optional<std::string>& failure() const { return failure_; }

  // Runs `work` on the calling thread inside the place's namespace: sockets made there stay there, and
  // threads started there (an executor's, a child process) live there.
  void in(Place place, const std::function<void()>& work) const;
  // Runs a command inside the place's namespace; true when it succeeded.
  bool run(Place place, const std::string& command) const;

 private:
  const std::string& name(Place place) const;
  bool step(const std::string& command);
  std::string internet_, agentRouter_, phoneRouter_, agentNetwork_, phoneNetwork_;
  std::optional<std::string> failure_;
};

}  // namespace qv::testing
