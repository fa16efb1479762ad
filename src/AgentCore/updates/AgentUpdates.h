// The agent's self-update from offer to relaunch: choose the offered build, fetch and prove it, have it
// unpacked and verified, install it on request, keep the replaced version for one rollback.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "AgentCore/updates/UpdateState.h"
#include "Concurrency/Actor.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::agent {

class ArtifactFetching {
 public:
  virtual ~ArtifactFetching() = default;
  // The downloaded file, alone in a folder made for this download; the caller removes that folder.
  virtual concurrency::Async<std::expected<std::filesystem::path, UpdateFailure>> fetch(domain::Url url) = 0;
};

class UpdateInstalling {
 public:
  virtual ~UpdateInstalling() = default;
  // The unpacked version folder.
  virtual concurrency::Async<std::expected<std::filesystem::path, UpdateFailure>> unpack(
      std::filesystem::path archive) = 0;
  // Against the running agent's identity, the update keys and the offered version.
  virtual concurrency::Async<std::expected<void, UpdateFailure>> verify(std::filesystem::path bundle,
                                                                        manifest::ProductVersion version) = 0;
  // Makes `bundle` the current version; gives where the replaced one is kept.
  virtual concurrency::Async<std::expected<std::filesystem::path, UpdateFailure>> replace(
      std::filesystem::path bundle) = 0;
  virtual concurrency::Async<std::expected<void, UpdateFailure>> rollBack(std::filesystem::path previous) = 0;
  // Prepares the start of the installed version once this process has exited.
  virtual concurrency::Async<std::expected<void, UpdateFailure>> relaunch() = 0;
};

// One operation at a time is the caller's rule; nothing here survives a restart.
class AgentUpdates final : public concurrency::Actor, public std::enable_shared_from_this<AgentUpdates> {
 public:
  struct Parts {
    // None when the running build is unknown: nothing is ever offered.
    std::optional<manifest::ProductBuild> build;
    manifest::ProductVersion system;
    std::shared_ptr<ArtifactFetching> artifacts;
    std::shared_ptr<UpdateInstalling> installer;
    // Sessions a restart would end.
    std::function<concurrency::Async<std::int64_t>()> activeSessions;
    // Where the digest of a downloaded artifact is computed.
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
  };

  static std::shared_ptr<AgentUpdates> make(const concurrency::Executor& executor, Parts parts);
  AgentUpdates(concurrency::Badge<AgentUpdates>, const concurrency::Executor& executor, Parts parts);

  concurrency::Async<UpdateState> state();
  concurrency::Async<std::optional<std::filesystem::path>> previousBundle();

  // A prepared or installed build is never displaced; any other state, failures included, is replaced.
  concurrency::Async<UpdateState> consider(std::optional<manifest::ServiceManifest> manifest);
  // Acts only on available. An artifact that was too large or did not match its digest is refused for
  // the rest of the run without a new request.
  concurrency::Async<UpdateState> download();
  // Acts only on ready; unforced, any session a restart would end refuses it, and the build stays
  // prepared (never displaced, as a ready one) for a forced install.
  concurrency::Async<UpdateState> install(bool force);
  concurrency::Async<std::expected<void, UpdateFailure>> relaunch();
  // One level: the version replaced by the last install.
  concurrency::Async<std::expected<void, UpdateFailure>> rollBack();

 private:
  UpdateState currentState() const { return state_; }
  std::optional<std::filesystem::path> keptBundle() const { return previousBundle_; }
  UpdateState considerOnStrand(std::optional<manifest::ServiceManifest> manifest);
  concurrency::Async<UpdateState> downloadOnStrand();
  concurrency::Async<std::optional<UpdateFailure>> prove(AvailableUpdate update, std::filesystem::path file);
  concurrency::Async<UpdateState> installOnStrand(bool force);
  concurrency::Async<std::expected<void, UpdateFailure>> rollBackOnStrand();
  UpdateState fail(const AvailableUpdate& update, UpdateFailure failure);

  Parts parts_;
  UpdateState state_ = UpdateStateCase::unknown{};
  std::optional<std::filesystem::path> previousBundle_;
  // The prepared build an unforced install refused for sessions at risk.
  std::optional<ReadyUpdate> heldBack_;
  // By the published SHA-256; only tooLarge and digestMismatch.
  std::map<std::string, UpdateFailure> refusedArtifacts_;
};

}  // namespace qv::agent
