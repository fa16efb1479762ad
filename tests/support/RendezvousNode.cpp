// The launcher of the loopback test node and the openssl-made certificates it presents.
#include "support/RendezvousNode.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace qv::test {
namespace {

std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

NodeCertificates::NodeCertificates() {
  const auto dir = folder_.path();
  authority_ = dir / "authority.pem";
  otherAuthority_ = dir / "other-authority.pem";
  leaf_ = dir / "node.pem";
  leafKey_ = dir / "node.key";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  runQuietly("openssl req -x509" + ec + " -days 2 -subj /CN=TestAuthority -keyout " +
             quoted(dir / "authority.key") + " -out " + quoted(authority_));
  runQuietly("openssl req -x509" + ec + " -days 2 -subj /CN=OtherAuthority -keyout " +
             quoted(dir / "other.key") + " -out " + quoted(otherAuthority_));
  std::ofstream(dir / "san.cnf") << "subjectAltName=DNS:localhost\n";
  runQuietly("openssl req" + ec + " -subj /CN=localhost -keyout " + quoted(leafKey_) + " -out " +
             quoted(dir / "node.csr"));
  runQuietly("openssl x509 -req -days 2 -in " + quoted(dir / "node.csr") + " -CA " + quoted(authority_) +
             " -CAkey " + quoted(dir / "authority.key") + " -CAcreateserial -extfile " +
             quoted(dir / "san.cnf") + " -out " + quoted(leaf_));
  runQuietly("openssl x509 -in " + quoted(leaf_) +
             " -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 "
             "-binary -out " +
             quoted(dir / "fingerprint"));
  std::ifstream in(dir / "fingerprint", std::ios::binary);
  fingerprint_ = qv::Bytes(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
  if (fingerprint_.size() != 32) throw std::runtime_error("no fingerprint");
}

namespace {

std::vector<std::string> nodeArguments(const NodeCertificates& certificates,
                                       const RendezvousNode::Options& options,
                                       const std::filesystem::path& record) {
  std::vector<std::string> arguments{"--cert", certificates.leaf().string(), "--key",
                                     certificates.leafKey().string(), "--knob", options.knob,
                                     "--record", record.string()};
  for (const auto& reflect : options.reflect) arguments.insert(arguments.end(), {"--reflect", reflect});
  for (const auto& entry : options.entryPoints) arguments.insert(arguments.end(), {"--entry-point", entry});
  if (options.relay) arguments.push_back("--relay");
  arguments.insert(arguments.end(), {"--host", options.host});
  return arguments;
}

}  // namespace

RendezvousNode::RendezvousNode(const NodeCertificates& certificates, const std::string& knob)
    : RendezvousNode(certificates, Options{knob, {}, {}, false}) {}

RendezvousNode::RendezvousNode(const NodeCertificates& certificates, const Options& options)
    : peer_(testSourceFolder() / "tests/support/rendezvous_node.py",
            nodeArguments(certificates, options, folder_.path() / "events")),
      host_(options.host) {
  // "port <n>", then " udp <n> tcp <n>" when it serves relay entries.
  std::istringstream greeting(peer_.greeting());
  std::string word;
  int port = 0, udp = 0, tcp = 0;
  if (!(greeting >> word >> port) || word != "port")
    throw std::runtime_error("the node did not start: " + peer_.greeting());
  greeting >> word >> udp >> word >> tcp;
  port_ = static_cast<std::uint16_t>(port);
  udpRelayPort_ = static_cast<std::uint16_t>(udp);
  tcpRelayPort_ = static_cast<std::uint16_t>(tcp);
}

std::vector<std::string> RendezvousNode::recorded(const std::string& kind) const {
  std::ifstream in(folder_.path() / "events");
  std::vector<std::string> lines;
  const auto marker = "\"event\": \"" + kind + "\"";
  for (std::string line; std::getline(in, line);)
    if (line.find(marker) != std::string::npos) lines.push_back(line);
  return lines;
}

}  // namespace qv::test
