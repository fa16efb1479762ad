// The question an adopted AI tool waits at, read from the screen of the agent terminal it runs in: that
// view is clearer than what the tool's own text says.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Concurrency/Async.h"
#include "contracts/WatchQuestion.h"
#include "core/Bytes.h"
#include "domain/Identifiers.h"
#include "domain/TerminalPrompt.h"

namespace qv::ai {
class AISessions;
}
namespace qv::terminal {
class TerminalSessions;
}

namespace qv::agent {

struct AdoptedQuestionReader {
  using TerminalOf = std::function<concurrency::Async<std::optional<domain::TerminalSessionID>>(domain::AISessionID)>;
  using Tail = std::function<concurrency::Async<qv::Bytes>(domain::TerminalSessionID)>;

  // How much of a terminal's recorded output is read.
  static constexpr std::int64_t tailBytes = 4096;

  // The terminal an AI session was adopted from; none for a launched session or one not held.
  TerminalOf terminalOf;
  // The end of a terminal's recorded output; empty for a terminal the registry does not hold.
  Tail tail;
  domain::TerminalPromptReader reader;

  // Over the agent's registries, with the terminal question notifier's reader.
  static AdoptedQuestionReader over(std::shared_ptr<ai::AISessions> sessions,
                                    std::shared_ptr<terminal::TerminalSessions> terminals);

  // The question in its compact watch form with at most six options; none when the session took over no
  // terminal, nothing is asked there, or the question can only be answered in free text.
  concurrency::Async<std::optional<contracts::WatchQuestion>> question(domain::AISessionID session) const;
};

}  // namespace qv::agent
