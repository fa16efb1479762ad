// The owner's AI tools on the agent's terminal: `ai tools` lists the tools found here, the tools added
// by hand and the installed profiles; `ai profile install <file>` installs a profile after the owner
// confirms what it can run; `ai profile remove <tool>` removes one; `ai tool add <id> [<name>
// [<executable>]]` adds a tool by hand; `ai archive clear` forgets the finished sessions' transcripts;
// `ai continue` lists the sessions that could go to a terminal of this computer and `ai continue <session>`
// hands one over.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Concurrency/Async.h"
#include "Velmoran/app/AIToolsOwner.h"

namespace qv::app::AICommands {

using Printer = std::function<void(const std::string&)>;

// The tools found (with their versions), the tools added by hand, the installed profiles and the
// profile files that were refused with their issues.
std::string listing(const AIToolsOwner::State& state);

// The sessions `ai continue` can hand over, one a line with what keeps it from going, if anything.
std::string handoffListing(const std::vector<ai::TerminalHandoffOption>& options);

// Words separated by spaces; a word in double quotes may hold spaces. None when a quote is left open.
std::optional<std::vector<std::string>> words(std::string_view text);

// False for any line not starting with "ai". The work runs on the executor and answers through `print`.
bool command(const std::string& line, const concurrency::Executor& executor, const std::shared_ptr<AIToolsOwner>& owner,
             const Printer& print);

}  // namespace qv::app::AICommands
