// The update commands over the update actor.
#include "Velmoran/model/AgentUpdateModel.h"

#include "core/Text.h"

namespace qv::app {

using concurrency::Async;
namespace Case = agent::UpdateStateCase;

namespace {

const agent::AvailableUpdate* carried(const agent::UpdateState& state) {
  if (const auto* available = as<Case::available>(state)) return &available->update;
  if (const auto* downloading = as<Case::downloading>(state)) return &downloading->update;
  if (const auto* installed = as<Case::installed>(state)) return &installed->update;
  if (const auto* ready = as<Case::ready>(state)) return &ready->update.update;
  if (const auto* installing = as<Case::installing>(state)) return &installing->update.update;
  return nullptr;
}

}  // namespace

std::shared_ptr<AgentUpdateModel> AgentUpdateModel::make(const concurrency::Executor& executor, Parts parts) {
  return concurrency::makeActor<AgentUpdateModel>(executor, std::move(parts));
}

AgentUpdateModel::AgentUpdateModel(concurrency::Badge<AgentUpdateModel>,
                                   const concurrency::Executor& executor, Parts parts)
    : Actor(executor), parts_(std::move(parts)) {}

Async<AgentUpdateStatus> AgentUpdateModel::status() {
  return onStrand(&AgentUpdateModel::current);
}
Async<void> AgentUpdateModel::refresh(std::optional<manifest::ServiceManifest> manifest) {
  return onStrand(&AgentUpdateModel::refreshOnStrand, std::move(manifest));
}
Async<void> AgentUpdateModel::install(bool force) {
  return onStrand(&AgentUpdateModel::installOnStrand, force);
}
Async<std::int64_t> AgentUpdateModel::countSessions() {
  return onStrand(&AgentUpdateModel::countSessionsOnStrand);
}
Async<void> AgentUpdateModel::relaunch() {
  return onStrand(&AgentUpdateModel::relaunchOnStrand);
}
Async<void> AgentUpdateModel::rollBack() {
  return onStrand(&AgentUpdateModel::rollBackOnStrand);
}

void AgentUpdateModel::update(const std::function<void(AgentUpdateStatus&)>& change) {
  auto next = status_;
  change(next);
  if (next == status_) return;
  status_ = std::move(next);
  if (parts_.changed) parts_.changed(status_);
}

Async<void> AgentUpdateModel::readCanRollBack() {
  auto updates = parts_.updates;
  const auto previous = co_await updates->previousBundle();
  update([&](AgentUpdateStatus& status) { status.canRollBack = previous.has_value(); });
}

Async<void> AgentUpdateModel::refreshOnStrand(std::optional<manifest::ServiceManifest> manifest) {
  if (status_.isWorking) co_return;
  update([](AgentUpdateStatus& status) { status.isWorking = true; });
  auto updates = parts_.updates;
  auto state = co_await updates->consider(std::move(manifest));
  update([&](AgentUpdateStatus& status) { status.state = state; });
  if (is<Case::available>(state)) {
    state = co_await updates->download();
    update([&](AgentUpdateStatus& status) { status.state = state; });
  }
  co_await readCanRollBack();
  update([](AgentUpdateStatus& status) { status.isWorking = false; });
}

Async<void> AgentUpdateModel::installOnStrand(bool force) {
  if (status_.isWorking) co_return;
  update([](AgentUpdateStatus& status) { status.isWorking = true; });
  auto updates = parts_.updates;
  const auto state = co_await updates->install(force);
  update([&](AgentUpdateStatus& status) { status.state = state; });
  co_await readCanRollBack();
  if (const auto* failed = as<Case::failed>(state))
    if (const auto* active = as<agent::UpdateFailureCase::sessionsActive>(failed->failure))
      update([&](AgentUpdateStatus& status) { status.sessionsAtRisk = active->count; });
  update([](AgentUpdateStatus& status) { status.isWorking = false; });
}

Async<std::int64_t> AgentUpdateModel::countSessionsOnStrand() {
  const auto count = co_await parts_.sessions();
  update([&](AgentUpdateStatus& status) { status.sessionsAtRisk = count; });
  co_return count;
}

Async<void> AgentUpdateModel::relaunchOnStrand() {
  auto updates = parts_.updates;
  const auto prepared = co_await updates->relaunch();
  if (!prepared) {
    const auto detail = std::visit(
        [](const auto& failure) -> std::string {
          if constexpr (requires { failure.detail; }) return failure.detail;
          return std::string(failure.caseName);
        },
        prepared.error());
    update([&](AgentUpdateStatus& status) {
      status.state = Case::failed{std::nullopt, agent::UpdateFailureCase::installFailed{detail}};
    });
    co_return;
  }
  co_await parts_.prepareToQuit();
  parts_.terminate();
}

Async<void> AgentUpdateModel::rollBackOnStrand() {
  if (status_.isWorking) co_return;
  update([](AgentUpdateStatus& status) { status.isWorking = true; });
  auto updates = parts_.updates;
  const auto rolledBack = co_await updates->rollBack();
  update([&](AgentUpdateStatus& status) {
    if (rolledBack)
      status.canRollBack = false;
    else
      status.state = Case::failed{std::nullopt, rolledBack.error()};
    status.isWorking = false;
  });
}

std::optional<std::string> AgentUpdateModel::currentVersionText(
    const std::optional<manifest::ProductVersion>& version, std::string_view shortVersion,
    std::string_view buildNumber) {
  if (!version) return std::nullopt;
  const auto shortText = text::trimSpaces(shortVersion);
  const auto build = text::trimSpaces(buildNumber);
  if (!shortText.empty() && !build.empty()) return std::string(shortText) + " (" + std::string(build) + ")";
  if (!shortText.empty()) return std::string(shortText);
  if (!build.empty()) return "(" + std::string(build) + ")";
  return version->description();
}

std::optional<std::string> AgentUpdateModel::offeredVersionText(const agent::UpdateState& state) {
  if (const auto* update = carried(state)) return update->version.description();
  if (const auto* failed = as<Case::failed>(state); failed && failed->update)
    return failed->update->version.description();
  return std::nullopt;
}

std::optional<domain::Url> AgentUpdateModel::releaseNotesURL(const agent::UpdateState& state) {
  if (const auto* update = carried(state)) return update->notes;
  return std::nullopt;
}

}  // namespace qv::app
