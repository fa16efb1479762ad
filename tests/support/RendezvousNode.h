// Starts the loopback test node (rendezvous_node.py) with certificates made by openssl for the run: a
// P-256 leaf for "localhost" issued by a throw-away authority, and a second authority that issued nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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
  // `knob` is one of the script's knobs ("echo", "pong", "silent", ...). Throws when the node does not start.
  RendezvousNode(const NodeCertificates& certificates, const std::string& knob);

  std::uint16_t port() const { return port_; }

 private:
  ScriptPeer peer_;
  std::uint16_t port_ = 0;
};

}  // namespace qv::test
