// The owner's rendezvous nodes on the agent's terminal: `nodes` lists them (with the agent model: how
// each answers, their troubles and update advice), `nodes speed` measures them, `node add <host:port>
// [fingerprint] [name]` adds one (the fingerprint in base64), `node remove <n>` removes the n-th and
// `node move <from> <to>` puts the entry at position `from` at position `to`. A refused edit prints why.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "AgentCore/reachability/RendezvousDirectory.h"
#include "Velmoran/model/AgentFrontEnd.h"

namespace qv::app::NodeCommands {

using Printer = std::function<void(const std::string&)>;

// The line the owner is shown for a refused edit.
std::string failureText(const agent::RendezvousDirectoryError& error);

// "n. host:port  name  roles  pinned" lines in list order; a line saying there is none otherwise.
std::string listing(const domain::RendezvousEndpoints& endpoints);

// The list with each node's health and advice, the troubles and the update advice of the model's view.
std::string report(const NodesView& nodes);

// The last speed check's results, fastest first.
std::string speeds(const NodesView& nodes);

// False for any other line. Blocks on the list's file: call it off the agent's io threads. Without
// `model`, `nodes` lists the file's entries alone and `nodes speed` is not known; with it, both print
// once the model has looked, from the model's thread.
bool command(const std::string& line, agent::RendezvousDirectory& directory, const Printer& print,
             std::shared_ptr<AgentFrontEnd> model = nullptr);

}  // namespace qv::app::NodeCommands
