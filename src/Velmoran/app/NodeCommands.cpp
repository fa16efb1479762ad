// Listing and editing the owner's rendezvous nodes from the terminal.
#include "Velmoran/app/NodeCommands.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <vector>

#include "Velmoran/model/SettingsTexts.h"
#include "core/Bytes.h"
#include "core/Enum.h"

namespace qv::app::NodeCommands {

namespace {

std::vector<std::string> words(std::string_view text) {
  std::istringstream stream{std::string(text)};
  std::vector<std::string> found;
  for (std::string word; stream >> word;) found.push_back(word);
  return found;
}

// A position of the list as the owner counts, from 1.
std::optional<std::int64_t> position(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

// "host:port", the host bracketed when it holds colons itself.
std::optional<domain::RendezvousEndpoint> address(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::uint32_t port = 0;
  const auto portText = std::string_view(text).substr(colon + 1);
  const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) return std::nullopt;
  domain::RendezvousEndpoint endpoint;
  endpoint.host = std::move(host);
  endpoint.port = static_cast<std::uint16_t>(port);
  endpoint.roles = {domain::RendezvousRole::signaling, domain::RendezvousRole::relay, domain::RendezvousRole::push};
  return endpoint;
}

void add(const std::vector<std::string>& given, agent::RendezvousDirectory& directory, const Printer& print) {
  auto endpoint = address(given[2]);
  if (!endpoint) {
    print("node add <host:port> [fingerprint] [name]: the address is written host:port\n");
    return;
  }
  std::size_t next = 3;
  if (given.size() > next) {
    // A long base64 word is taken as the fingerprint; anything else starts the name.
    auto fingerprint = given[next].size() >= 16 ? qv::base64Decode(given[next]) : std::nullopt;
    if (fingerprint) {
      endpoint->keyFingerprint = std::move(*fingerprint);
      ++next;
    }
  }
  std::string name;
  for (; next < given.size(); ++next) name += (name.empty() ? "" : " ") + given[next];
  if (!name.empty()) endpoint->name = name;
  const auto added = directory.add(*endpoint);
  print(added ? "added " + endpoint->host + ":" + std::to_string(endpoint->port) + "\n" : failureText(added.error()) + "\n");
}

}  // namespace

std::string failureText(const agent::RendezvousDirectoryError& error) {
  return SettingsTexts::rendezvousFailureText(error);
}

namespace {

constexpr std::string_view noNodes = "no rendezvous node is listed: devices reach this computer on the local network only\n";

std::string entryLine(std::int64_t index, const domain::RendezvousEndpoint& each) {
  std::string roles;
  for (const auto role : {domain::RendezvousRole::signaling, domain::RendezvousRole::relay, domain::RendezvousRole::push}) {
    if (!each.serves(role)) continue;
    roles += (roles.empty() ? "" : ",") + std::string(qv::rawValue(role));
  }
  return "  " + std::to_string(index) + ". " + each.host + ":" + std::to_string(each.port) +
         (each.name ? "  " + *each.name : std::string()) + "  " + roles + (each.keyFingerprint ? "  pinned" : "");
}

std::string address(const domain::RendezvousEndpoint& endpoint) {
  return endpoint.host + ":" + std::to_string(endpoint.port);
}

}  // namespace

std::string listing(const domain::RendezvousEndpoints& endpoints) {
  if (endpoints.entries.empty()) return std::string(noNodes);
  std::string text = "rendezvous nodes: " + std::to_string(endpoints.entries.size()) + "\n";
  std::int64_t index = 0;
  for (const auto& each : endpoints.entries) text += entryLine(++index, each) + "\n";
  return text;
}

std::string report(const NodesView& nodes) {
  if (nodes.endpoints.empty()) return std::string(noNodes);
  std::string text = "rendezvous nodes: " + std::to_string(nodes.endpoints.size()) + "\n";
  std::int64_t index = 0;
  for (const auto& each : nodes.endpoints) {
    const auto health = agent::NodeHealthPhrasing::of(each, nodes.live);
    text += entryLine(++index, each) + "  (" + agent::NodeHealthPhrasing::label(health) + ")\n";
    if (auto advice = agent::NodeHealthPhrasing::advice(health)) text += "     " + *advice + "\n";
  }
  if (!nodes.troubles.empty()) {
    text += "troubles:\n";
    if (nodes.troubleSummary) text += "  " + *nodes.troubleSummary + "\n";
    for (const auto& trouble : nodes.troubles) text += "  " + trouble.text() + "\n";
  }
  if (!nodes.updates.empty()) {
    text += "updates:\n";
    for (const auto& update : nodes.updates) {
      text += "  " + update.headline() + " (" + update.status() + ")\n     " + update.advice() + "\n";
    }
  }
  return text;
}

std::string speeds(const NodesView& nodes) {
  if (nodes.speeds.empty()) return "node speeds: none measured\n";
  std::string text = "node speeds, fastest first:\n";
  std::int64_t index = 0;
  for (const auto& each : nodes.speeds) {
    text += "  " + std::to_string(++index) + ". " + address(each.endpoint) + "  ";
    const auto roundTrip = each.roundTripMilliseconds();
    const auto handshake = each.handshakeMilliseconds();
    if (roundTrip && handshake) {
      text += std::to_string(*roundTrip) + " ms round trip, " + std::to_string(*handshake) + " ms handshake\n";
    } else if (std::holds_alternative<rendezvous::NodeSpeed::TimedOut>(each.outcome)) {
      text += "no answer in time\n";
    } else {
      text += "could not be reached\n";
    }
  }
  return text;
}

bool command(const std::string& line, agent::RendezvousDirectory& directory, const Printer& print,
             std::shared_ptr<AgentFrontEnd> model) {
  const auto given = words(line);
  if (given.empty()) return false;
  if (given[0] == "nodes" && given.size() == 1) {
    if (!model) {
      print(listing(directory.current()));
      return true;
    }
    model->refreshNodes([model, print] { print(report(model->snapshot()->nodes)); });
    return true;
  }
  if (given[0] == "nodes" && given.size() == 2 && given[1] == "speed" && model) {
    if (model->snapshot()->nodes.checkingSpeed) {
      print("a speed check is already running\n");
      return true;
    }
    // The list as it is now decides which nodes are measured.
    model->refreshNodes([model, print] {
      const auto snapshot = model->snapshot();
      const bool any = std::ranges::any_of(snapshot->nodes.endpoints, [](const domain::RendezvousEndpoint& each) {
        return each.serves(domain::RendezvousRole::signaling);
      });
      if (!any) {
        print("no listed node serves signalling: there is nothing to measure\n");
        return;
      }
      print("measuring the speed of each node\u2026\n");
      model->checkNodeSpeeds([model, print] { print(speeds(model->snapshot()->nodes)); });
    });
    return true;
  }
  if (given[0] != "node") return false;
  const std::string usage = "node add <host:port> [fingerprint] [name], node remove <n> or node move <from> <to>\n";
  if (given.size() >= 3 && given[1] == "add") {
    add(given, directory, print);
    return true;
  }
  if (given.size() == 3 && given[1] == "remove") {
    const auto at = position(given[2]);
    if (!at) {
      print(usage);
      return true;
    }
    const auto removed = directory.remove(*at - 1);
    print(removed ? std::string("the server was removed from the list\n") : failureText(removed.error()) + "\n");
    return true;
  }
  if (given.size() == 4 && given[1] == "move") {
    const auto from = position(given[2]);
    const auto to = position(given[3]);
    if (!from || !to) {
      print(usage);
      return true;
    }
    // The destination counts places before the entry is taken out: later places shift by one.
    const auto offset = *to > *from ? *to : *to - 1;
    const auto moved = directory.move(*from - 1, offset);
    print(moved ? listing(directory.current()) : failureText(moved.error()) + "\n");
    return true;
  }
  print(usage);
  return true;
}

}  // namespace qv::app::NodeCommands
