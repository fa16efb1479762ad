// The registry's construction, its tool catalogue and session list with their orders, the counts and
// lookups, and the small rules its other parts share.
#include <algorithm>

#include "AIService/SessionTitle.h"
#include "AIService/records/ConversationStores.h"
#include "AIService/sessions/AISessionsDetail.h"
#include "Diagnostics/LogSubsystem.h"
#include "core/Text.h"

namespace qv::ai {

using concurrency::Async;

const platform::Logger& registryLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::ai));
  return logger;
}

std::shared_ptr<AISessions> AISessions::make(const concurrency::Executor& executor, Setup setup) {
  return concurrency::makeActor<AISessions>(executor, std::move(setup));
}

AISessions::AISessions(concurrency::Badge<AISessions>, const concurrency::Executor& executor, Setup setup)
    : Actor(executor), setup_(std::move(setup)) {}

AISessions::~AISessions() {
  for (auto& [id, follower] : followers_) follower.cancel();
}

std::shared_ptr<ToolSession> AISessions::held(const domain::AISessionID& id) const {
  const auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<ToolSession>> AISessions::heldInOrder() const {
  std::vector<std::shared_ptr<ToolSession>> held;
  for (const auto& id : order_) {
    if (auto session = this->held(id)) held.push_back(std::move(session));
  }
  return held;
}

void AISessions::registerSession(const std::shared_ptr<ToolSession>& session) {
  sessions_[session->id()] = session;
  order_.push_back(session->id());
}

ToolSession::StateObserver AISessions::stateObserver() {
  std::weak_ptr<AISessions> weak = weak_from_this();
  return [weak](domain::AISessionEvent event) -> Async<void> {
    if (auto self = weak.lock()) co_await self->handle(std::move(event));
  };
}

Async<std::vector<domain::AITool>> AISessions::toolsOnStrand() {
  auto registry = setup_.registry;
  auto detect = [registry] { return registry->installedTools(); };
  co_return co_await offload(std::move(detect));
}

Async<std::vector<domain::AISession>> AISessions::listOnStrand() {
  co_await refreshAdoptionsOnStrand();
  std::vector<domain::AISession> listed;
  const auto order = order_;
  for (const auto& id : order) {
    auto session = held(id);
    if (!session) continue;
    co_await session->refreshTitle();
    listed.push_back(co_await session->snapshot());
  }
  sortForListing(listed);
  co_return listed;
}

std::unordered_set<domain::TerminalSessionID> AISessions::adoptedTerminalsNow() const {
  std::unordered_set<domain::TerminalSessionID> terminals;
  for (const auto& [terminal, session] : adopted_) terminals.insert(terminal);
  return terminals;
}

Async<std::int64_t> AISessions::liveCountOnStrand(bool launchedOnly) {
  std::int64_t count = 0;
  for (const auto& session : heldInOrder()) {
    if (launchedOnly && !std::holds_alternative<domain::AISessionOriginCase::launched>(session->origin())) continue;
    const auto state = co_await session->state();
    if (domain::isLive(state)) ++count;
  }
  co_return count;
}

void AISessions::sortForListing(std::vector<domain::AISession>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(), [](const domain::AISession& a, const domain::AISession& b) {
    const bool aWaits = domain::isAwaiting(a.state());
    const bool bWaits = domain::isAwaiting(b.state());
    if (aWaits != bWaits) return aWaits;
    return a.lastEventAt() > b.lastEventAt();
  });
}

std::string AISessions::executable(const domain::AIToolID& tool, const std::vector<KnownTool>& tools) {
  for (const auto& known : tools) {
    if (known.id == tool.rawValue) return known.executable;
  }
  return tool.rawValue;
}

bool AISessions::hasConversationStore(const domain::AIToolID& tool) {
  const auto& stores = ConversationStores::known();
  return std::any_of(stores.begin(), stores.end(), [&tool](const auto& store) { return store->tool() == tool.rawValue; });
}

std::vector<std::string> AISessions::resumeArguments(const domain::AIToolID& tool, const std::string& key) {
  for (const auto& store : ConversationStores::known()) {
    if (store->tool() == tool.rawValue) return store->continuation(key);
  }
  return {};
}

std::string AISessions::typedTask(std::string_view task) {
  std::string kept;
  kept.reserve(task.size());
  for (std::size_t index = 0; index < task.size(); ++index) {
    const auto byte = static_cast<unsigned char>(task[index]);
    if (byte == '\n' || byte == '\t') {
      kept.push_back(static_cast<char>(byte));
    } else if (byte < 0x20 || byte == 0x7F) {
      continue;
    } else if (byte == 0xC2 && index + 1 < task.size() && static_cast<unsigned char>(task[index + 1]) >= 0x80 &&
               static_cast<unsigned char>(task[index + 1]) <= 0x9F) {
      // A C1 control (U+0080 to U+009F), among them the single-byte introducer of a control sequence.
      ++index;
    } else {
      kept.push_back(static_cast<char>(byte));
    }
  }
  return text::trimSpacesAndNewlines(kept);
}

AISessions::Result<domain::AISession> AISessions::start(domain::AIToolID tool, domain::WorkspaceID workspace,
                                                        std::string task, domain::OperationToken) {
  return onStrand(&AISessions::startOnStrand, std::move(tool), std::move(workspace), std::move(task));
}

AISessions::Result<domain::AISession> AISessions::resume(domain::AISessionID archived, std::string task,
                                                         domain::OperationToken) {
  return onStrand(&AISessions::resumeOnStrand, std::move(archived), std::move(task));
}

Async<std::expected<domain::AISession, domain::AIServiceError>> AISessions::launch(
    domain::AIToolID tool, domain::WorkspaceID workspace, std::string task, std::string folder,
    std::optional<std::string> title, std::optional<std::string> resumeKey, std::optional<domain::ProductNotice> notice) {
  return onStrand(&AISessions::launchOnStrand, std::move(tool), std::move(workspace), std::move(task),
                  std::move(folder), std::move(title), std::move(resumeKey), std::move(notice));
}

concurrency::Async<std::vector<domain::AITool>> AISessions::tools() {
  return onStrand(&AISessions::toolsOnStrand);
}

concurrency::Async<std::vector<domain::AISession>> AISessions::list() {
  return onStrand(&AISessions::listOnStrand);
}

concurrency::Async<std::unordered_set<domain::TerminalSessionID>> AISessions::adoptedTerminals() {
  return onStrand(&AISessions::adoptedTerminalsNow);
}

concurrency::Async<std::shared_ptr<ToolSession>> AISessions::toolSession(domain::AISessionID session) {
  return onStrand(&AISessions::toolSessionNow, std::move(session));
}

concurrency::Async<std::int64_t> AISessions::sessionCount() {
  return onStrand(&AISessions::sessionCountNow);
}

concurrency::Async<std::int64_t> AISessions::liveCount() {
  return onStrand(&AISessions::liveCountOnStrand, false);
}

concurrency::Async<std::int64_t> AISessions::launchedLiveCount() {
  return onStrand(&AISessions::liveCountOnStrand, true);
}

concurrency::Async<std::vector<domain::AITool>> AISessions::availableTools() {
  return tools();
}

concurrency::Async<std::vector<domain::AISession>> AISessions::sessions() {
  return list();
}

}  // namespace qv::ai
