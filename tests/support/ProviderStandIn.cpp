// The launcher of the CI providers' HTTPS stand-in.
#include "support/ProviderStandIn.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qv::test {
namespace {

std::filesystem::path sourceDir() {
  const char* dir = std::getenv("QV_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(QV_TEST_SOURCE_DIR);
}

void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The number after "name": in the stand-in's one-line JSON greeting.
std::uint16_t portIn(const std::string& line, std::string_view name) {
  const auto key = "\"" + std::string(name) + "\": ";
  const auto at = line.find(key);
  if (at == std::string::npos) throw std::runtime_error("no port for " + std::string(name) + " in: " + line);
  return static_cast<std::uint16_t>(std::stoi(line.substr(at + key.size())));
}

}  // namespace

ProviderStandIn::ProviderStandIn() {
  const auto dir = folder_.path();
  const auto quoted = [](const std::filesystem::path& path) { return "'" + path.string() + "'"; };
  caFile_ = dir / "ca.pem";
  writeFile(dir / "san.cnf", "subjectAltName=IP:127.0.0.1,IP:127.0.0.2\n");
  runQuietly("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=StandInCA"
      " -keyout " +
      quoted(dir / "ca.key") + " -out " + quoted(caFile_));
  runQuietly("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout " +
      quoted(dir / "server.key") + " -out " + quoted(dir / "server.csr"));
  runQuietly("openssl x509 -req -days 2 -in " + quoted(dir / "server.csr") + " -CA " + quoted(caFile_) + " -CAkey " +
      quoted(dir / "ca.key") + " -CAcreateserial -extfile " + quoted(dir / "san.cnf") + " -out " +
      quoted(dir / "server.pem"));
  setRoutes("[]");
  writeFile(dir / "requests.log", "");
  controlSecret_ = dir.filename().string() + "-" + std::to_string(::getpid()) + "-" +
                   std::to_string(std::random_device{}());
  ::setenv("SSL_CERT_FILE", caFile_.c_str(), 1);

  const std::string cert = (dir / "server.pem").string(), key = (dir / "server.key").string();
  const std::string routes = (dir / "routes.json").string(), log = (dir / "requests.log").string();
  peer_ = std::make_unique<ScriptPeer>(sourceDir() / "tests/support/ci_provider_stand_in.py",
                                       std::vector<std::string>{"--cert", cert, "--key", key, "--routes", routes,
                                                                "--log", log});
  const std::string& line = peer_->greeting();
  ports_[0] = portIn(line, "main");
  ports_[1] = portIn(line, "otherPort");
  ports_[2] = portIn(line, "otherHost");
}

ProviderStandIn::~ProviderStandIn() = default;

std::uint16_t ProviderStandIn::port(Listener listener) const {
  return ports_[static_cast<int>(listener)];
}

std::string ProviderStandIn::host(Listener listener) const {
  return listener == Listener::otherHost ? "127.0.0.2" : "127.0.0.1";
}

std::string ProviderStandIn::url(std::string_view target, Listener listener) const {
  return "https://" + host(listener) + ":" + std::to_string(port(listener)) + std::string(target);
}

void ProviderStandIn::setRoutes(std::string_view routesJson) const {
  const auto path = folder_.path() / "routes.json";
  const auto temporary = folder_.path() / "routes.json.new";
  writeFile(temporary, "{\"routes\": " + std::string(routesJson) + "}");
  std::filesystem::rename(temporary, path);
}

std::vector<std::string> ProviderStandIn::requests() const {
  std::ifstream in(folder_.path() / "requests.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

void ProviderStandIn::setPersonality(std::string_view name, const std::filesystem::path& stateFolder) {
  const auto path = folder_.path() / "personality.json";
  const auto temporary = folder_.path() / "personality.json.new";
  // The generation makes every call a change the stand-in sees, even with the same folder.
  writeFile(temporary, "{\"name\": \"" + std::string(name) + "\", \"state\": \"" + stateFolder.string() +
                           "\", \"secret\": \"" + controlSecret_ +
                           "\", \"generation\": " + std::to_string(++personalityGeneration_) + "}");
  std::filesystem::rename(temporary, path);
}

void ProviderStandIn::advance() const {
  runQuietly("curl -sf -X POST --cacert '" + caFile_.string() + "' -H 'X-Control-Secret: " + controlSecret_ + "' " +
      url("/control/advance"));
}

void ProviderStandIn::clearRequests() const {
  writeFile(folder_.path() / "requests.log", "");
}

}  // namespace qv::test
