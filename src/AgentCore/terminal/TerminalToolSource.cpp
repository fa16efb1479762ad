// Adoptable tools listed from the terminals' foregrounds; terminals opened, waited on, typed into and
// closed for AI sessions.
#include "AgentCore/terminal/TerminalToolSource.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <type_traits>

#include "Concurrency/Sleep.h"
#include "TerminalService/ForegroundProcess.h"
#include "TerminalService/TerminalSessions.h"
#include "TerminalService/TypedEcho.h"
#include "TransportKit/SuspendClock.h"
#include "platform/processes/ProcessEnumerator.h"
#include "core/Text.h"
#include "core/Time.h"

namespace qv::agent {

using concurrency::Async;

namespace {

constexpr std::string_view pasteStart = "\x1b[200~";
constexpr std::string_view pasteEnd = "\x1b[201~";

struct Candidate {
  std::int32_t processID = 0;
  std::vector<std::string> command;
};

// The leader first, then the further members whose arguments can be read; a member that cannot be
// read is left out rather than replaced by the next one.
std::vector<Candidate> candidatesOf(pid_t group, std::vector<std::string> leaderCommand) {
  std::vector<Candidate> candidates{{group, std::move(leaderCommand)}};
  for (const auto member : terminal::ForegroundProcess::groupMembers(group, TerminalToolSource::groupMemberLimit)) {
    auto arguments = terminal::ForegroundProcess::command(member);
    if (arguments.empty()) continue;
    candidates.push_back({member, std::move(arguments)});
  }
  return candidates;
}

// Output counts as the tool's own once it came this long after the tool's process started: the shell's
// echo of the command line comes just before.
constexpr std::chrono::milliseconds drawnAfterStart{100};

// How long the process has been running, on the boot clock its start is counted on; none when it cannot
// be read.
std::optional<std::chrono::nanoseconds> processAge(pid_t process) {
  std::ifstream file("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const auto figures = platform::parseStatFigures(line);
  const auto ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (!figures || ticksPerSecond <= 0) return std::nullopt;
  const auto started = std::chrono::nanoseconds(static_cast<std::int64_t>(figures->startTicks) * 1'000'000'000 /
                                                ticksPerSecond);
  return transport::bootClockNow() - started;
}

// A session's running program (not its shell) as the terminal reports it at this moment.
Async<std::optional<pid_t>> toolGroup(std::shared_ptr<terminal::TerminalSessions> terminals,
                                      domain::TerminalSessionID id) {
  auto session = co_await terminals->lookup(id);
  if (!session) co_return std::nullopt;
  auto pty = *session;
  co_return co_await pty->foregroundGroup();
}

void appendCandidates(std::vector<ai::AdoptedTool>& tools, const terminal::TerminalSessions::TerminalForeground& entry,
                      pid_t group, const std::optional<terminal::HeldToolLink>& link) {
  auto process = std::make_shared<ai::AdoptedToolProcess>(entry.pty, group);
  for (auto& candidate : candidatesOf(group, entry.command)) {
    std::optional<domain::AISessionID> previous;
    if (link && link->processID == candidate.processID) previous = domain::AISessionID{link->session};
    tools.emplace_back(entry.session.id, entry.session.workspace, entry.session.title, std::move(candidate.command),
                       entry.session.createdAt, process, candidate.processID, std::move(previous),
                       entry.pty->isRecovered());
  }
}

}  // namespace

TerminalToolSource::TerminalToolSource(std::shared_ptr<terminal::TerminalSessions> terminals)
    : TerminalToolSource(std::move(terminals), Timing{}) {}

TerminalToolSource::TerminalToolSource(std::shared_ptr<terminal::TerminalSessions> terminals, Timing timing)
    : terminals_(std::move(terminals)), timing_(timing) {}

Async<std::vector<ai::AdoptedTool>> TerminalToolSource::adoptable() {
  auto terminals = terminals_;
  std::vector<ai::AdoptedTool> tools;
  const auto foregrounds = co_await terminals->foregrounds();
  for (std::size_t index = 0; index < foregrounds.size(); ++index) {
    const auto pty = foregrounds[index].pty;
    // The list was taken a moment ago: the group is read again, and a terminal back at its shell offers
    // nothing.
    const auto group = co_await pty->foregroundGroup();
    const auto link = co_await pty->toolLink();
    if (group) appendCandidates(tools, foregrounds[index], *group, link);
  }
  co_return tools;
}

Async<void> TerminalToolSource::link(domain::AISessionID session, std::int32_t processID,
                                     domain::TerminalSessionID terminal) {
  auto terminals = terminals_;
  co_await terminals->setToolLink(terminal::HeldToolLink{session.rawValue, processID}, terminal);
}

Async<std::optional<domain::TerminalSessionID>> TerminalToolSource::open(domain::WorkspaceID workspace,
                                                                          std::string folder,
                                                                          std::vector<std::string> command) {
  if (command.empty()) co_return std::nullopt;
  auto terminals = terminals_;
  std::optional<std::string> directory;
  if (!folder.empty()) directory = std::move(folder);
  const domain::TerminalSize size{80, 24};
  const auto opened = co_await terminals->open(workspace, std::move(directory), size);
  if (!opened) co_return std::nullopt;
  const auto id = opened->id;
  auto session = co_await terminals->lookup(id);
  bool typed = false;
  if (session) {
    auto pty = *session;
    typed = (co_await pty->write(Bytes::fromText(commandLine(command)))).has_value();
  }
  if (!typed) {
    (void)co_await terminals->close(id);
    co_return std::nullopt;
  }
  co_return id;
}

Async<bool> TerminalToolSource::waitForForeground(domain::TerminalSessionID terminal, std::string executable,
                                                  std::chrono::milliseconds timeout) {
  auto terminals = terminals_;
  const auto target = commandName(executable);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto poll = timing_.foregroundPoll;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto foregrounds = co_await terminals->foregrounds();
    const auto entry = std::ranges::find_if(foregrounds, [&](const auto& each) { return each.session.id == terminal; });
    if (entry != foregrounds.end() &&
        std::ranges::any_of(entry->command, [&](const std::string& word) { return commandName(word) == target; })) {
      co_return true;
    }
    co_await concurrency::sleepFor(poll, {});
  }
  co_return false;
}

Async<void> TerminalToolSource::close(domain::TerminalSessionID terminal) {
  auto terminals = terminals_;
  (void)co_await terminals->close(terminal);
}

Async<bool> TerminalToolSource::submit(std::string text, domain::TerminalSessionID terminal) {
  auto terminals = terminals_;
  const auto timing = timing_;
  const auto deadline = std::chrono::steady_clock::now() + timing.replyWindow;
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    co_await concurrency::sleepFor(timing.replyPoll, {});
    const auto sessions = co_await terminals->sessions();
    const auto session = std::ranges::find_if(sessions, [&](const auto& each) { return each.id == terminal; });
    if (session == sessions.end() || !session->lastOutputAt) continue;
    const auto quiet = SystemClock::shared().now() - *session->lastOutputAt;
    // A tool that has drawn nothing since it started is taken to be still starting, for a while: what is
    // typed before it reads its terminal lands in the line discipline, and its Return inside the text.
    const auto group = co_await toolGroup(terminals, terminal);
    const auto age = group ? processAge(*group) : std::nullopt;
    if (age && quiet + drawnAfterStart >= *age && *age < timing.startupGrace) continue;
    ready = quiet >= std::chrono::duration_cast<std::remove_const_t<decltype(quiet)>>(timing.quietFor);
  }
  if (!ready) co_return false;

  // Typed only into the program that holds the terminal now, and refused by the session itself once
  // that program has left the foreground, whether before the text or before the Return. The pause before
  // Return starts once the tool has drawn the text: a tool stalled past the pause would read the two at
  // once and take Return for a new line of a paste.
  const auto group = co_await toolGroup(terminals, terminal);
  if (!group) co_return false;
  auto session = co_await terminals->lookup(terminal);
  if (!session) co_return false;
  auto pty = *session;
  const std::string cleaned = typeable(text);
  const auto typed = co_await pty->typeLineTo(*group, Bytes::fromText(pasted(cleaned)), terminal::typedTail(cleaned),
                                              timing.submitPause);
  co_return typed.has_value();
}

std::string TerminalToolSource::commandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    if (!line.empty()) line += ' ';
    line += '\'';
    for (const char character : word) {
      if (character == '\'') {
        line += "'\\''";
      } else {
        line += character;
      }
    }
    line += '\'';
  }
  line += '\n';
  return line;
}

std::string TerminalToolSource::typeable(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte == '\n' || byte == '\t') {
      kept += static_cast<char>(byte);
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) continue;
    // C1 controls as UTF-8: U+0080 to U+009F.
    if (byte == 0xC2 && index + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[index + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++index;
        continue;
      }
    }
    kept += static_cast<char>(byte);
  }
  return kept;
}

std::string TerminalToolSource::pasted(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return std::string(text);
  std::string bytes(pasteStart);
  bytes += text;
  bytes += pasteEnd;
  return bytes;
}

std::string TerminalToolSource::commandName(std::string_view word) {
  const auto slash = word.find_last_of('/');
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return qv::text::lower(word);
}

}  // namespace qv::agent
