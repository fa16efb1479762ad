// Adopting AI tools that run in the agent's terminals as sessions, and letting such adoptions go when
// the tool or its terminal has gone.
#include "AIService/SessionTitle.h"
#include "AIService/records/SessionRecordFollowing.h"
#include "AIService/sessions/AISessionsDetail.h"
#include "Concurrency/Sleep.h"

namespace qv::ai {

using concurrency::Async;

Async<void> AISessions::refreshAdoptionsOnStrand() {
  if (!setup_.adoptable) co_return;
  co_await pruneAdoptions();
  auto offered = co_await setup_.adoptable->adoptable();
  std::unordered_set<domain::TerminalSessionID> seen;
  for (auto& tool : offered) {
    seen.insert(tool.terminal);
    if (adopted_.contains(tool.terminal)) continue;
    auto known = knownTool(tool.command, setup_.knownTools);
    if (!known) continue;
    const bool running = co_await tool.process->isRunning();
    // Another refresh may have adopted it while this one waited.
    if (!running || adopted_.contains(tool.terminal)) continue;
    co_await adopt(std::move(tool), std::move(*known));
  }
  std::erase_if(adopted_, [&seen](const auto& entry) { return !seen.contains(entry.first); });
}

Async<void> AISessions::pruneAdoptions() {
  const auto snapshot = adopted_;
  const auto release = [this](const domain::TerminalSessionID& terminal, const domain::AISessionID& id) {
    if (auto entry = adopted_.find(terminal); entry != adopted_.end() && entry->second == id) adopted_.erase(entry);
  };
  for (const auto& [terminal, id] : snapshot) {
    auto session = held(id);
    if (!session) {
      release(terminal, id);
      continue;
    }
    // Ends a live adopted session whose tool neither runs in its terminal nor was handed off.
    co_await session->checkTerminalToolEnded();
    const auto state = co_await session->state();
    if (!domain::isLive(state)) release(terminal, id);
  }
}

Async<void> AISessions::adopt(AdoptedTool tool, KnownTool known) {
  domain::AISessionID id{qv::Uuid::random()};
  if (tool.previousSession && !held(*tool.previousSession)) id = *tool.previousSession;
  const bool sameID = tool.previousSession && id == *tool.previousSession;

  auto adapter = setup_.registry->adapter(domain::AIToolID{known.id}, true);
  std::optional<ConversationRecords::Pair> record;
  if (tool.processID && setup_.records) record = setup_.records->storeAndFormat(known.id);

  domain::AITool value{domain::AIToolID{known.id}, known.displayName, std::nullopt, adapter->capabilities()};
  std::string title = SessionTitle::fromTerminalTitle(tool.title, value).value_or(known.displayName);
  std::optional<std::string> directory;
  if (tool.processID && setup_.records && setup_.records->inspector) {
    auto inspector = setup_.records->inspector;
    auto read = [inspector, pid = *tool.processID] { return inspector->workingDirectory(pid); };
    directory = co_await offload(std::move(read));
  }

  ToolSession::Setup session;
  session.id = id;
  session.tool = std::move(value);
  session.workspace = tool.workspace;
  session.title = std::move(title);
  session.launchDirectory = std::move(directory);
  session.adapter = std::move(adapter);
  session.process = tool.process;
  session.idle = setup_.idle;
  session.limits = setup_.sessionLimits;
  session.origin = domain::AISessionOriginCase::terminal{tool.terminal};
  session.channel = ToolChannel::terminal;
  session.startup = SessionStartup::none();
  session.transcriptSource = record ? TranscriptSource::record : TranscriptSource::output;
  session.startedAt = tool.startedAt;
  session.awaitsFirstTask = true;
  session.quietRejoin = tool.isRecovered;
  session.clock = setup_.clock;
  session.onStateChange = stateObserver();
  session.home = setup_.home;
  auto adopted = ToolSession::make(generalExecutor(), std::move(session));
  registerSession(adopted);
  adopted_[tool.terminal] = id;

  if (tool.isRecovered) {
    registryLog().notice(sameID ? "session %{public}s: rejoined a tool that ran before the agent started, same session id"
                                : "session %{public}s: rejoined a tool that ran before the agent started, new session id",
                         {platform::publicValue(adopted->shortID())});
  }
  co_await adopted->start();
  if (tool.processID && setup_.adoptable) co_await setup_.adoptable->link(id, *tool.processID, tool.terminal);
  if (record && setup_.records) {
    auto follower = followRecord(generalExecutor(), *setup_.records, adopted, *tool.processID, setup_.blocking);
    if (follower) {
      followers_[id] = concurrency::spawn(generalExecutor(), [follower](concurrency::CancelToken token) -> Async<void> {
        co_await follower->run(std::move(token));
      });
    }
  }
}

Async<std::shared_ptr<ToolSession>> AISessions::adoptedFrom(domain::TerminalSessionID terminal) {
  const auto deadline = std::chrono::steady_clock::now() + toolRecognition;
  for (;;) {
    co_await refreshAdoptionsOnStrand();
    const auto entry = adopted_.find(terminal);
    if (auto session = entry == adopted_.end() ? nullptr : held(entry->second)) co_return session;
    if (std::chrono::steady_clock::now() >= deadline) co_return nullptr;
    co_await concurrency::sleepFor(std::chrono::milliseconds(100), {});
  }
}

concurrency::Async<void> AISessions::refreshAdoptions() {
  return onStrand(&AISessions::refreshAdoptionsOnStrand);
}

}  // namespace qv::ai
