// The self-update's steps.
#include "AgentCore/updates/AgentUpdates.h"

#include <system_error>

#include "Concurrency/BlockingIOExecutor.h"
#include "AgentCore/updates/UpdatesLog.h"
#include "Diagnostics/LogSubsystem.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;
namespace Case = UpdateStateCase;

const platform::Logger& updatesLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::updates));
  return logger;
}

namespace {

// The folder made for one download; errors are of no consequence.
void removeDownloadFolder(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove_all(file.parent_path(), ignored);
}

}  // namespace

std::shared_ptr<AgentUpdates> AgentUpdates::make(const concurrency::Executor& executor, Parts parts) {
  return concurrency::makeActor<AgentUpdates>(executor, std::move(parts));
}

AgentUpdates::AgentUpdates(concurrency::Badge<AgentUpdates>, const concurrency::Executor& executor, Parts parts)
    : Actor(executor), parts_(std::move(parts)) {}

Async<UpdateState> AgentUpdates::state() { return onStrand(&AgentUpdates::currentState); }
Async<std::optional<std::filesystem::path>> AgentUpdates::previousBundle() {
  return onStrand(&AgentUpdates::keptBundle);
}
Async<UpdateState> AgentUpdates::consider(std::optional<manifest::ServiceManifest> manifest) {
  return onStrand(&AgentUpdates::considerOnStrand, std::move(manifest));
}
Async<UpdateState> AgentUpdates::download() { return onStrand(&AgentUpdates::downloadOnStrand); }
Async<UpdateState> AgentUpdates::install(bool force) { return onStrand(&AgentUpdates::installOnStrand, force); }
Async<std::expected<void, UpdateFailure>> AgentUpdates::relaunch() { return parts_.installer->relaunch(); }
Async<std::expected<void, UpdateFailure>> AgentUpdates::rollBack() {
  return onStrand(&AgentUpdates::rollBackOnStrand);
}

UpdateState AgentUpdates::considerOnStrand(std::optional<manifest::ServiceManifest> manifest) {
  if (is<Case::ready>(state_) || is<Case::installing>(state_) || is<Case::installed>(state_)) return state_;
  if (heldBack_) return state_;
  if (!parts_.build) {
    state_ = Case::unknown{};
  } else if (auto update = UpdateAvailability::update(manifest, *parts_.build, parts_.system)) {
    state_ = Case::available{std::move(*update)};
  } else if (manifest) {
    state_ = Case::upToDate{};
  } else {
    state_ = Case::unknown{};
  }
  return state_;
}

UpdateState AgentUpdates::fail(const AvailableUpdate& update, UpdateFailure failure) {
  state_ = Case::failed{update, std::move(failure)};
  return state_;
}

Async<UpdateState> AgentUpdates::downloadOnStrand() {
  const auto* available = as<Case::available>(state_);
  if (!available) co_return state_;
  const auto update = available->update;
  if (const auto refused = refusedArtifacts_.find(update.sha256); refused != refusedArtifacts_.end())
    co_return fail(update, refused->second);
  state_ = Case::downloading{update};
  auto artifacts = parts_.artifacts;
  const auto fetched = co_await artifacts->fetch(update.url);
  if (!fetched) {
    if (is<UpdateFailureCase::tooLarge>(fetched.error())) refusedArtifacts_.insert_or_assign(update.sha256, fetched.error());
    co_return fail(update, fetched.error());
  }
  const auto failure = co_await prove(update, *fetched);
  removeDownloadFolder(*fetched);
  co_return failure ? fail(update, *failure) : state_;
}

// Digest, unpack and verify; on success the state is ready.
Async<std::optional<UpdateFailure>> AgentUpdates::prove(AvailableUpdate update, std::filesystem::path file) {
  auto matching = [file, expected = update.sha256] { return ArtifactDigest::matches(file, expected); };
  const auto matched = co_await parts_.blocking->run(std::move(matching));
  if (!matched || !*matched) {
    updatesLog().error("the downloaded artifact does not match the published digest");
    refusedArtifacts_.insert_or_assign(update.sha256, UpdateFailureCase::digestMismatch{});
    co_return UpdateFailureCase::digestMismatch{};
  }
  auto installer = parts_.installer;
  const auto bundle = co_await installer->unpack(file);
  if (!bundle) co_return bundle.error();
  const auto verified = co_await installer->verify(*bundle, update.version);
  if (!verified) co_return verified.error();
  state_ = Case::ready{ReadyUpdate{std::move(update), *bundle}};
  co_return std::nullopt;
}

Async<UpdateState> AgentUpdates::installOnStrand(bool force) {
  // A build held back for sessions at risk stays prepared: the owner may still force it in.
  const auto* ready = as<Case::ready>(state_);
  if (!ready && !heldBack_) co_return state_;
  const auto prepared = ready ? ready->update : *heldBack_;
  if (!force) {
    const auto count = co_await parts_.activeSessions();
    if (count > 0) {
      heldBack_ = prepared;
      co_return fail(prepared.update, UpdateFailureCase::sessionsActive{count});
    }
  }
  heldBack_.reset();
  state_ = Case::installing{prepared};
  auto installer = parts_.installer;
  const auto replaced = co_await installer->replace(prepared.bundle);
  if (!replaced) co_return fail(prepared.update, replaced.error());
  previousBundle_ = *replaced;
  updatesLog().notice("the update is installed, version %{public}s",
                      {platform::publicValue(prepared.update.version.description())});
  state_ = Case::installed{prepared.update};
  co_return state_;
}

Async<std::expected<void, UpdateFailure>> AgentUpdates::rollBackOnStrand() {
  if (!previousBundle_) co_return std::unexpected(UpdateFailureCase::nothingToRollBackTo{});
  auto installer = parts_.installer;
  const auto rolledBack = co_await installer->rollBack(*previousBundle_);
  if (!rolledBack) co_return rolledBack;
  previousBundle_.reset();
  state_ = Case::unknown{};
  co_return rolledBack;
}

}  // namespace qv::agent
