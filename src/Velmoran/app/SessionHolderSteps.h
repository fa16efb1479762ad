// The composition's session-holder steps: reaching (or starting) the holder and adopting what it kept
// at start, handing the sessions to it (or ending them) at stop, and the holders of other versions.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "Diagnostics/DiagnosticLog.h"
#include "TerminalService/TerminalSessions.h"
#include "TerminalService/holder/HolderClient.h"
#include "TerminalService/holder/PreviousHolders.h"
#include "Velmoran/model/AgentModelPorts.h"

namespace qv::agent {
class AgentInstallation;
}

namespace qv::app {

struct SessionHolderStep {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer build of the program (an executable of over a gigabyte) takes four to five seconds
  // to start as the holder on a busy machine: the window grows with it, the build's behaviour otherwise
  // unchanged.
  static constexpr std::chrono::seconds startWindow{20};
#else
  static constexpr std::chrono::seconds startWindow{5};
#endif
  static constexpr std::chrono::seconds busyWindow{20};

  // Called by the program's entry: the agent's own executable as it is when the process starts, which
  // starts the holder later. Without it (the agent inside another program) no holder is started and the
  // start makes a single attempt to reach one.
  static void recordExecutable();
  static std::optional<std::string> executableAtStart();
  // The program the holder runs in: the holder's own executable beside the agent's when it is there
  // and may be run, else the agent's program itself (which becomes the holder with the same argument).
  static std::string holderProgramBeside(const std::string& agentExecutable);
  static constexpr std::string_view holderProgramName = "quorvantel-session-holder";
  // The program each version folder of the install would run its holder in.
  static std::vector<std::string> holderProgramsOf(const agent::AgentInstallation& installation);
  // The build text of the hello: major.minor.patch, or empty.
  static std::string buildText(const std::string& version);

  // The start reaches the holder while its services register, and adopts its sessions in their place.
  // Creates the 0700 holder folder and connects to (or starts) the holder: its welcome with the sessions
  // it kept, or why not.
  using Reached = terminal::HolderClientResult<terminal::HolderClient::Connected>;
  static concurrency::Async<Reached> reach(concurrency::Executor executor, std::filesystem::path holderDirectory,
                                           std::string build);
  // Adopts the sessions into `terminals` and logs and records the outcome, or why there is no holder. The
  // number adopted, none when there is no holder.
  static concurrency::Async<std::optional<std::int64_t>> adopt(Reached reached,
                                                               std::shared_ptr<terminal::TerminalSessions> terminals,
                                                               std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics);
  // The holders of other versions; logs each when the list differs from `known`.
  static concurrency::Async<std::vector<terminal::PreviousHolder>> refreshPrevious(
      concurrency::Executor executor, std::filesystem::path holderDirectory, std::vector<terminal::PreviousHolder> known);
};

// The holders of other versions in the agent's holder folder, off the loop, for the agent model.
class HolderFolderPreviousHolders final : public PreviousHoldersPort {
 public:
  explicit HolderFolderPreviousHolders(std::filesystem::path holderDirectory) : holderDirectory_(std::move(holderDirectory)) {}
  concurrency::Async<std::vector<terminal::PreviousHolder>> find(std::vector<terminal::PreviousHolder> known) override;
  concurrency::Async<void> retire(std::vector<terminal::PreviousHolder> holders) override;

 private:
  std::filesystem::path holderDirectory_;
};

}  // namespace qv::app
