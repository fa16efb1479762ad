// The owner's rendezvous nodes on the agent's terminal: `nodes` lists them, `node add <host:port>
// [fingerprint] [name]` adds one (the fingerprint in base64), `node remove <n>` removes the n-th and
// `node move <from> <to>` puts the entry at position `from` at position `to`. A refused edit prints why.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "AgentCore/reachability/RendezvousDirectory.h"

namespace qv::app::NodeCommands {

using Printer = std::function<void(const std::string&)>;

// The line the owner is shown for a refused edit.
std::string failureText(const agent::RendezvousDirectoryError& error);

// "n. host:port  name  roles  pinned" lines in list order; a line saying there is none otherwise.
std::string listing(const domain::RendezvousEndpoints& endpoints);

// False for any other line. Blocks on the list's file: call it off the agent's io threads.
bool command(const std::string& line, agent::RendezvousDirectory& directory, const Printer& print);

}  // namespace qv::app::NodeCommands
