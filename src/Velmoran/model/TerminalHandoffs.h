// The AI sessions the owner may move to a terminal window of this computer, as the Sessions section
// lists them, and the move itself; served by the AI session registry.
#pragma once

#include <vector>

#include "AIService/records/TerminalHandoff.h"
#include "Concurrency/Async.h"

namespace qv::app {

class TerminalHandoffs {
 public:
  virtual ~TerminalHandoffs() = default;
  // Live sessions first, those that can move first among them, then by title.
  virtual concurrency::Async<std::vector<ai::TerminalHandoffOption>> options() = 0;
  // True when the conversation now continues in a terminal window.
  virtual concurrency::Async<bool> continueInTerminal(domain::AISessionID session) = 0;
};

}  // namespace qv::app
