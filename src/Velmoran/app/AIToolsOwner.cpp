// The owner's AI tool actions over the profile, tool and archive stores and the adapter registry.
#include "Velmoran/app/AIToolsOwner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "AIService/AdapterRegistry.h"
#include "AIService/CustomToolStore.h"
#include "AIService/SessionArchive.h"
#include "AIService/ToolCatalog.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "core/Text.h"

namespace qv::app {

using concurrency::Async;

void ProfileConfirmationRelay::answerWith(std::shared_ptr<ai::ProfileInstallConfirming> front) {
  std::lock_guard lock(mutex_);
  front_ = std::move(front);
}

Async<bool> ProfileConfirmationRelay::confirmInstall(std::string name, std::string commandLine) {
  std::shared_ptr<ai::ProfileInstallConfirming> front;
  {
    std::lock_guard lock(mutex_);
    front = front_;
  }
  if (!front) co_return false;
  co_return co_await front->confirmInstall(std::move(name), std::move(commandLine));
}

AIToolsOwner::AIToolsOwner(AIToolParts parts, Note note) : parts_(std::move(parts)), note_(std::move(note)) {}

AIToolsOwner::State AIToolsOwner::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Async<void> AIToolsOwner::noted(std::string_view text) {
  if (note_) co_await note_(std::string(text));
}

std::vector<ai::SharedAdapter> AIToolsOwner::adapterList(const std::optional<std::filesystem::path>& builtInProfiles,
                                                         const std::vector<ai::KnownTool>& customTools,
                                                         const std::vector<ai::ToolProfile>& ownerProfiles) {
  // Rejected built-in files are left out here; the owner's are shown with their issues.
  auto profiles = ai::ProfileLibrary{builtInProfiles, std::nullopt}.load().profiles;
  profiles.insert(profiles.end(), ownerProfiles.begin(), ownerProfiles.end());
  return ai::ToolCatalog::adapters(ai::builtInKnownTools(), customTools, profiles);
}

Async<void> AIToolsOwner::rebuildAdapters() {
  auto self = shared_from_this();
  const auto state = self->state();
  auto build = [builtIn = self->parts_.builtInProfiles, custom = state.customTools,
                profiles = state.profiles.profiles] { return adapterList(builtIn, custom, profiles); };
  auto built = co_await self->parts_.blocking->run(std::move(build));
  if (built && self->parts_.adapters) self->parts_.adapters->replaceAdapters(std::move(*built));
}

Async<void> AIToolsOwner::refresh() {
  auto self = shared_from_this();
  auto loaded = co_await self->parts_.profiles->loaded();
  {
    std::lock_guard lock(self->mutex_);
    self->state_.profiles = std::move(loaded);
    self->state_.customTools = self->parts_.customTools->all();
  }
  co_await self->rebuildAdapters();
  {
    std::lock_guard lock(self->mutex_);
    self->state_.isSearching = true;
  }
  auto search = [adapters = self->parts_.adapters] { return adapters->installedTools(); };
  auto found = co_await self->parts_.blocking->run(std::move(search));
  std::lock_guard lock(self->mutex_);
  if (found) self->state_.tools = std::move(*found);
  self->state_.isSearching = false;
}

std::optional<std::string> AIToolsOwner::installAnswer(
    const std::expected<ai::ToolProfile, ai::ProfileInstallError>& installed) {
  if (installed) {
    return "The profile \u201C" + installed->displayName.value_or(installed->tool) + "\u201D is installed";
  }
  const auto& error = installed.error();
  if (const auto* invalid = std::get_if<ai::ProfileInstallErrorCase::invalid>(&error)) {
    std::vector<std::string> lines;
    for (const auto& issue : invalid->issues) lines.push_back(issue.text());
    return fmt::format("{}", fmt::join(lines, "\n"));
  }
  if (std::holds_alternative<ai::ProfileInstallErrorCase::notStored>(error)) {
    return "The profile could not be saved to the agent data folder";
  }
  return std::nullopt;
}

Async<std::optional<std::string>> AIToolsOwner::installProfile(std::filesystem::path file) {
  auto self = shared_from_this();
  const auto installed = co_await self->parts_.profiles->install(std::move(file));
  auto answer = installAnswer(installed);
  if (installed) {
    co_await self->noted(installedNote);
    co_await self->refresh();
  }
  co_return answer;
}

Async<void> AIToolsOwner::removeProfile(std::string tool) {
  auto self = shared_from_this();
  (void)co_await self->parts_.profiles->remove(std::move(tool));
  co_await self->noted(removedNote);
  co_await self->refresh();
}

std::optional<ai::KnownTool> AIToolsOwner::customTool(std::string_view id, std::string displayName,
                                                      std::string executable) {
  // Spaces and tabs only: a line break is part of the id.
  const auto first = id.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  const auto trimmed = std::string(id.substr(first, id.find_last_not_of(" \t") - first + 1));
  if (displayName.empty()) displayName = trimmed;
  if (executable.empty()) executable = trimmed;
  return ai::KnownTool{trimmed, std::move(displayName), std::move(executable), ai::TaskDeliveryCase::positional{}};
}

Async<void> AIToolsOwner::addCustomTool(std::string id, std::string displayName, std::string executable) {
  auto self = shared_from_this();
  auto tool = customTool(id, std::move(displayName), std::move(executable));
  if (!tool) co_return;
  auto store = [tools = self->parts_.customTools, tool = std::move(*tool)] { return tools->add(tool); };
  (void)co_await self->parts_.blocking->run(std::move(store));
  co_await self->refresh();
}

Async<void> AIToolsOwner::removeCustomTool(std::string id) {
  auto self = shared_from_this();
  auto store = [tools = self->parts_.customTools, id = std::move(id)] { return tools->remove(id); };
  (void)co_await self->parts_.blocking->run(std::move(store));
  co_await self->refresh();
}

Async<void> AIToolsOwner::clearArchive() {
  auto self = shared_from_this();
  auto clear = [archive = self->parts_.archive] { archive->removeAll(); };
  (void)co_await self->parts_.blocking->run(std::move(clear));
  co_await self->noted(clearedNote);
}

Async<std::vector<ai::TerminalHandoffOption>> AIToolsOwner::handoffOptions() {
  if (!parts_.handoffOptions) co_return std::vector<ai::TerminalHandoffOption>{};
  auto list = parts_.handoffOptions;
  co_return co_await list();
}

Async<bool> AIToolsOwner::continueInTerminal(domain::AISessionID session) {
  if (!parts_.continueInTerminal) co_return false;
  auto handOff = parts_.continueInTerminal;
  co_return co_await handOff(session);
}

}  // namespace qv::app
