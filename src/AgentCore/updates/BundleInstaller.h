// The agent's update installer over a per-user install: unpacks a downloaded archive into a staging
// folder, proves it is this agent signed with one of the contour's update keys and of the offered
// version, makes it current with one atomic switch of the `current` link, switches back on rollback
// and starts the installed version once this process has ended.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentCore/updates/AgentInstallation.h"
#include "AgentCore/updates/AgentUpdates.h"
#include "core/Bytes.h"

namespace qv::agent {

// What an update must carry to be this agent.
struct BundleIdentity {
  std::string bundleID{AgentInstallation::defaultIdentifier};
  // The contour's update keys by key id; without any no update is ever verified.
  std::map<std::string, Bytes> updateKeys;

  friend bool operator==(const BundleIdentity&, const BundleIdentity&) = default;
};

class BundleInstaller final : public UpdateInstalling {
 public:
  struct Parts {
    // None outside an install (a build tree): unpacking and verifying work, installing fails.
    std::optional<AgentInstallation> installation;
    // Holds "staging"; on the install's file system so that the unpacked version moves in by a rename.
    std::filesystem::path workspace;
    BundleIdentity identity;
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
    // What the relaunched agent is started with, the program name first.
    std::vector<std::string> arguments;
  };

  explicit BundleInstaller(Parts parts);

  concurrency::Async<std::expected<std::filesystem::path, UpdateFailure>> unpack(
      std::filesystem::path archive) override;
  concurrency::Async<std::expected<void, UpdateFailure>> verify(std::filesystem::path bundle,
                                                                manifest::ProductVersion version) override;
  concurrency::Async<std::expected<std::filesystem::path, UpdateFailure>> replace(
      std::filesystem::path bundle) override;
  concurrency::Async<std::expected<void, UpdateFailure>> rollBack(std::filesystem::path previous) override;
  concurrency::Async<std::expected<void, UpdateFailure>> relaunch() override;

 private:
  Parts parts_;
};

// The blocking steps, each whole on its own.
namespace BundleSteps {

using Folder = std::expected<std::filesystem::path, UpdateFailure>;
using Done = std::expected<void, UpdateFailure>;

// The staging folder made anew, the archive unpacked into it.
Folder unpack(const std::filesystem::path& workspace, const std::filesystem::path& archive);
Done verify(const std::filesystem::path& bundle, const BundleIdentity& identity,
            const manifest::ProductVersion& version);
// The bundle moved to versions/<its version> and made current; the version folder replaced. Versions
// other than those two are removed afterwards.
Folder replace(const std::optional<AgentInstallation>& installation, const std::filesystem::path& bundle);
Done rollBack(const std::optional<AgentInstallation>& installation, const std::filesystem::path& previous);

}  // namespace BundleSteps

}  // namespace qv::agent
