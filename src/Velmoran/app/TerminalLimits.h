// The limits the agent's terminal sessions are built with.
#pragma once

#include <cstdint>
#include <filesystem>

#include "TerminalService/TerminalSessions.h"

namespace qv::app {

// From the stored scrollback size in bytes.
terminal::TerminalSessions::Limits terminalLimits(std::int64_t scrollbackBytes, std::filesystem::path spillDirectory);

}  // namespace qv::app
