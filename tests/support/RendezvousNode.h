// Starts the loopback test node (rendezvous_node.py) with certificates made by openssl for the run: a
// P-256 leaf for "localhost" issued by a throw-away authority, and a second authority that issued nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "support/ScriptPeer.h"
#include "support/TemporaryFolder.h"

namespace qv::test {

// The certificates of one test run; make them once per test suite.
class NodeCertificates {
 public:
  // Throws std::runtime_error when openssl fails.
  NodeCertificates();

  const std::filesystem::path& authority() const { return authority_; }
  const std::filesystem::path& otherAuthority() const { return otherAuthority_; }
  const std::filesystem::path& leaf() const { return leaf_; }
  const std::filesystem::path& leafKey() const { return leafKey_; }
  // SHA-256 of the leaf's SubjectPublicKeyInfo, as openssl computes it.
  const qv::Bytes& fingerprint() const { return fingerprint_; }

 private:
  TemporaryFolder folder_;
  std::filesystem::path authority_, otherAuthority_, leaf_, leafKey_;
  qv::Bytes fingerprint_;
};

class RendezvousNode {
 public:
  struct Options {
    // The script's knobs, joined with commas ("node", "node,split", "pong", ...).
    std::string knob = "node";
    // "address:port" of each reflection endpoint the hello lists.
    std::vector<std::string> reflect;
    // "address:port:transport" of each further entry point the hello lists.
    std::vector<std::string> entryPoints;
    // Serve a UDP and a TCP relay entry and hand them out with reservations.
    bool relay = false;
    // The address the node and its relay entries listen on, and name in reservations.
    std::string host = "127.0.0.1";
  };

  // Throws when the node does not start.
  RendezvousNode(const NodeCertificates& certificates, const std::string& knob);
  RendezvousNode(const NodeCertificates& certificates, const Options& options);

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  std::uint16_t udpRelayPort() const { return udpRelayPort_; }
  std::uint16_t tcpRelayPort() const { return tcpRelayPort_; }
  // The JSON lines the node recorded so far whose "event" is `kind` ("connect", "push", ...).
  std::vector<std::string> recorded(const std::string& kind) const;

 private:
  TemporaryFolder folder_;
  ScriptPeer peer_;
  std::string host_;
  std::uint16_t port_ = 0, udpRelayPort_ = 0, tcpRelayPort_ = 0;
};

}  // namespace qv::test
