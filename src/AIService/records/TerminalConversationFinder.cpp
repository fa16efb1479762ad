// Finding and stopping AI tools that run in terminals outside the agent.
#include "AIService/records/TerminalConversationFinder.h"

#include <signal.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Concurrency/Sleep.h"
#include "core/Text.h"

namespace qv::ai {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t ancestorBound = 64;

// The last path component without its extension (unless that leaves nothing), in lower case.
std::string commandName(const std::string& word) {
  std::string name = fs::path(word).filename().string();
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return qv::text::lower(name);
}

// Programs that stand between a terminal and the tool without being the terminal.
bool isShellOrLauncher(const std::string& name) {
  static const std::set<std::string> names{"sh",   "bash", "dash", "zsh",   "fish",  "ksh",  "mksh", "tcsh",
                                           "csh",  "nu",   "xonsh", "login", "su",   "sudo", "doas", "env",
                                           "node", "npm",  "npx",  "bun",   "deno",  "python3", "python",
                                           "script", "nohup", "setsid", "timeout", "stdbuf", "unshare"};
  return names.contains(name);
}

}  // namespace

std::optional<KnownTool> knownTool(const std::vector<std::string>& commandLine, const std::vector<KnownTool>& tools) {
  std::vector<std::string> names;
  for (std::size_t index = 0; index < std::min<std::size_t>(2, commandLine.size()); ++index)
    names.push_back(commandName(commandLine[index]));
  auto named = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  for (const auto& tool : tools) {
    if (named(qv::text::lower(tool.id)) || named(qv::text::lower(fs::path(tool.executable).filename().string()))) return tool;
  }
  return std::nullopt;
}

TerminalConversationFinder::TerminalConversationFinder(Setup setup)
    : setup_(std::move(setup)), locator_(setup_.stores, setup_.inspector) {
  if (!setup_.signal)
    setup_.signal = [](std::int32_t group, int number) { return ::killpg(group, number) == 0; };
}

std::vector<TerminalConversationFinder::Scanned> TerminalConversationFinder::scan(
    const std::vector<KnownTool>& tools) const {
  std::vector<Scanned> scanned;
  const auto& listing = *setup_.listing;
  const auto table = listing.processes();
  std::unordered_map<std::int32_t, std::int32_t> parents;
  for (const auto& process : table) parents.try_emplace(process.pid, process.parent);
  std::unordered_map<std::int32_t, KnownTool> recognised;
  for (const auto& process : table) {
    if (process.userID != setup_.user) continue;
    const auto commandLine = listing.commandLine(process.pid);
    if (commandLine.empty()) continue;
    if (auto tool = knownTool(commandLine, tools)) recognised.try_emplace(process.pid, std::move(*tool));
  }
  const auto agentExecutable = listing.executablePath(setup_.agent);
  std::unordered_map<std::int32_t, std::optional<std::string>> executables;
  auto executableOf = [&](std::int32_t pid) -> const std::optional<std::string>& {
    auto found = executables.find(pid);
    if (found == executables.end()) found = executables.emplace(pid, listing.executablePath(pid)).first;
    return found->second;
  };

  for (const auto& process : table) {
    auto tool = recognised.find(process.pid);
    if (tool == recognised.end()) continue;
    // Only the outermost process of a tool that runs itself again in a child.
    if (auto parent = recognised.find(process.parent); parent != recognised.end() && parent->second.id == tool->second.id)
      continue;
    if (process.pid == setup_.agent) continue;
    std::vector<std::int32_t> chain;
    for (auto current = process.parent; current > 1 && parents.contains(current); current = parents[current]) {
      if (std::find(chain.begin(), chain.end(), current) != chain.end() || chain.size() >= ancestorBound) break;
      chain.push_back(current);
    }
    // Under the agent itself, or under its session holder (which runs the agent's executable): the tool
    // lives in one of the agent's own terminals and is adopted there instead.
    const bool underAgent = std::any_of(chain.begin(), chain.end(), [&](std::int32_t ancestor) {
      return ancestor == setup_.agent || (agentExecutable && executableOf(ancestor) == agentExecutable);
    });
    if (underAgent) continue;
    auto snapshot = ConversationProcess::inspect(process.pid, *setup_.inspector);
    if (!snapshot) continue;
    scanned.push_back({tool->second, process, std::move(*snapshot), host(chain)});
  }
  return scanned;
}

std::optional<std::string> TerminalConversationFinder::host(const std::vector<std::int32_t>& ancestors) const {
  for (auto ancestor : ancestors) {
    auto executable = setup_.listing->executablePath(ancestor);
    if (!executable) continue;
    auto name = fs::path(*executable).filename().string();
    if (name.empty() || isShellOrLauncher(name)) continue;
    return name;
  }
  return std::nullopt;
}

std::vector<FoundConversation> TerminalConversationFinder::conversations(
    const std::vector<Scanned>& scanned, const std::map<std::string, WorkspaceFolder>& folders) const {
  std::vector<ConversationCandidate> candidates;
  for (const auto& entry : scanned) candidates.push_back({entry.tool.id, entry.process});
  const auto keys = locator_.keys(candidates);
  std::vector<FoundConversation> found;
  for (const auto& entry : scanned) {
    auto folder = folders.find(entry.process.directory);
    if (folder == folders.end()) continue;
    auto key = keys.find(entry.process.pid);
    if (key == keys.end() || !key->second.key()) continue;
    const auto* store = locator_.store(entry.tool.id);
    const auto activity = store != nullptr ? store->activity(entry.process) : domain::ToolActivity::unknown;
    found.push_back({{entry.running.pid, entry.running.startedAt}, entry.tool, entry.process, folder->second,
                     *key->second.key(), entry.host, activity});
  }
  return found;
}

concurrency::Async<std::vector<FoundConversation>> TerminalConversationFinder::find() const {
  std::vector<KnownTool> tools;
  for (const auto& tool : setup_.knownTools)
    if (locator_.store(tool.id) != nullptr) tools.push_back(tool);
  // The jobs hold a copy of the finder, so that they never outlive what they read.
  auto self = std::make_shared<const TerminalConversationFinder>(*this);
  auto scanning = [self, tools] { return self->scan(tools); };
  auto scanned = co_await self->setup_.executor->run(std::move(scanning));
  if (!scanned) co_return std::vector<FoundConversation>{};

  std::map<std::string, WorkspaceFolder> folders;
  std::set<std::string> asked;
  for (const auto& entry : *scanned) {
    if (!asked.insert(entry.process.directory).second) continue;
    std::optional<WorkspaceFolder> folder;
    if (self->setup_.folders) folder = co_await self->setup_.folders->folder(entry.process.directory);
    if (folder) folders.emplace(entry.process.directory, std::move(*folder));
  }
  auto assembling = [self, list = std::move(*scanned), folders = std::move(folders)] {
    return self->conversations(list, folders);
  };
  auto found = co_await self->setup_.executor->run(std::move(assembling));
  if (!found) co_return std::vector<FoundConversation>{};
  co_return std::move(*found);
}

bool TerminalConversationFinder::isGone(std::int32_t pid) const { return !setup_.listing->process(pid).has_value(); }

concurrency::Async<bool> TerminalConversationFinder::stop(FoundConversation conversation,
                                                          std::optional<std::chrono::milliseconds> waiting,
                                                          std::chrono::milliseconds checkEvery) const {
  const auto pid = conversation.process.pid;
  const auto group = setup_.listing->processGroup(pid);
  if (group < 1) co_return false;
  if (!setup_.signal(group, SIGTERM)) co_return isGone(pid);
  const auto deadline = std::chrono::steady_clock::now() + waiting.value_or(setup_.stopWaiting);
  while (std::chrono::steady_clock::now() < deadline) {
    if (isGone(pid)) co_return true;
    co_await concurrency::sleepFor(checkEvery, {});
  }
  co_return isGone(pid);
}

}  // namespace qv::ai
