// The installer's steps over the version folders and the `current` link.
#include "AgentCore/updates/BundleInstaller.h"

#include <unistd.h>

#include <system_error>

#include "AgentCore/updates/BundleArchive.h"
#include "AgentCore/updates/BundleListing.h"
#include "AgentCore/updates/RelaunchHelper.h"
#include "AgentCore/updates/UpdatesLog.h"
#include "Concurrency/BlockingIOExecutor.h"

namespace qv::agent {

using concurrency::Async;
namespace fs = std::filesystem;
namespace Failure = UpdateFailureCase;

namespace {

std::optional<std::string> keyList(const std::map<std::string, Bytes>& keys) {
  if (keys.empty()) return std::nullopt;
  std::string list;
  for (const auto& [keyID, key] : keys) list += (list.empty() ? "" : ", ") + keyID;
  return list;
}

BundleSteps::Done checkSignature(const fs::path& bundle, const BundleIdentity& identity) {
  auto signature = BundleListing::readSignature(bundle);
  if (identity.updateKeys.empty())
    return std::unexpected(
        Failure::differentTeam{signature ? std::optional(signature->keyID) : std::nullopt, {}});
  if (!signature) return std::unexpected(Failure::notSigned{signature.error()});
  const auto key = identity.updateKeys.find(signature->keyID);
  if (key == identity.updateKeys.end())
    return std::unexpected(Failure::differentTeam{signature->keyID, keyList(identity.updateKeys)});
  if (!BundleListing::isSignedBy(*signature, key->second))
    return std::unexpected(Failure::notSigned{"the signature does not match its listing"});
  const auto listing = BundleListing::make(bundle);
  if (!listing) return std::unexpected(Failure::notSigned{listing.error()});
  if (auto difference = BundleListing::difference(signature->listing, *listing))
    return std::unexpected(Failure::notSigned{std::move(*difference)});
  return {};
}

BundleSteps::Done checkVersionFile(const fs::path& bundle, const BundleIdentity& identity,
                                   const manifest::ProductVersion& version) {
  const auto file = AgentInstallation::versionFile(bundle);
  if (!file) return std::unexpected(Failure::unpackFailed{file.error()});
  if (file->identifier != identity.bundleID)
    return std::unexpected(Failure::differentApp{file->identifier, identity.bundleID});
  // A newer version than the offered one fails as well.
  const auto found = manifest::ProductVersion::parse(file->version);
  if (!found || *found != version) return std::unexpected(Failure::differentVersion{file->version, version});
  std::error_code error;
  const auto executable = AgentInstallation::executable(bundle);
  if (!fs::is_regular_file(fs::symlink_status(executable, error)) || ::access(executable.c_str(), X_OK) != 0)
    return std::unexpected(Failure::unpackFailed{"the bundle holds no agent executable"});
  return {};
}

BundleSteps::Done writable(const AgentInstallation& installation) {
  for (const auto& folder : {installation.root(), installation.versions()})
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      return std::unexpected(
          Failure::installFailed{"the install folder cannot be written: " + folder.string()});
  return {};
}

// Whether a process runs a program below `folder`, as the system shows its executable link.
bool runsFrom(const fs::path& folder) {
  std::error_code error;
  const std::string prefix = fs::weakly_canonical(folder, error).string() + "/";
  if (error) return false;
  for (fs::directory_iterator walk("/proc", error), end; !error && walk != end; walk.increment(error)) {
    const std::string name = walk->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const auto executable = fs::read_symlink(walk->path() / "exe", unreadable);
    if (!unreadable && executable.string().starts_with(prefix)) return true;
  }
  return false;
}

// Leaves the current and the kept version, and any version a process still runs from: the session
// holder an earlier version started keeps the shells across updates, and the next agent admits it by
// its folder. Nothing else is ever started again.
void removeOtherVersions(const AgentInstallation& installation, const fs::path& current,
                         const fs::path& kept) {
  std::error_code error;
  for (fs::directory_iterator walk(installation.versions(), error), end; !error && walk != end;
       walk.increment(error)) {
    const auto name = walk->path().filename();
    if (name == current.filename() || name == kept.filename() || runsFrom(walk->path())) continue;
    std::error_code ignored;
    fs::remove_all(walk->path(), ignored);
  }
}

}  // namespace

BundleSteps::Folder BundleSteps::unpack(const fs::path& workspace, const fs::path& archive) {
  const auto staging = workspace / "staging";
  std::error_code error;
  fs::remove_all(staging, error);
  fs::create_directories(staging, error);
  if (error) return std::unexpected(Failure::unpackFailed{error.message()});
  if (auto unpacked = BundleArchive::unpack(archive, staging); !unpacked)
    return std::unexpected(Failure::unpackFailed{unpacked.error()});
  return staging;
}

BundleSteps::Done BundleSteps::verify(const fs::path& bundle, const BundleIdentity& identity,
                                      const manifest::ProductVersion& version) {
  QV_TRY_VOID(checkSignature(bundle, identity));
  return checkVersionFile(bundle, identity, version);
}

BundleSteps::Folder BundleSteps::replace(const std::optional<AgentInstallation>& installation,
                                         const fs::path& bundle) {
  if (!installation)
    return std::unexpected(Failure::installFailed{"this agent does not run from an install"});
  QV_TRY_VOID(writable(*installation));
  const auto kept = installation->currentVersion();
  if (!kept) return std::unexpected(Failure::installFailed{"the install has no current version"});
  const auto file = AgentInstallation::versionFile(bundle);
  const auto version = file ? manifest::ProductVersion::parse(file->version) : std::nullopt;
  if (!version) return std::unexpected(Failure::installFailed{"the bundle has no readable version.json"});
  const auto target = installation->versions() / version->description();
  if (target.filename() == kept->filename())
    return std::unexpected(Failure::installFailed{"this version is the one installed"});
  // A version left from a rollback or an interrupted install is not current: replacing it is safe.
  std::error_code error;
  fs::remove_all(target, error);
  fs::rename(bundle, target, error);
  if (error) return std::unexpected(Failure::installFailed{error.message()});
  if (auto switched = installation->switchCurrent(target); !switched)
    return std::unexpected(Failure::installFailed{switched.error()});
  removeOtherVersions(*installation, target, *kept);
  updatesLog().notice("the bundle is replaced, the previous one is kept for rollback");
  return *kept;
}

BundleSteps::Done BundleSteps::rollBack(const std::optional<AgentInstallation>& installation,
                                        const fs::path& previous) {
  std::error_code error;
  if (!fs::is_directory(previous, error)) return std::unexpected(Failure::nothingToRollBackTo{});
  if (!installation)
    return std::unexpected(Failure::installFailed{"this agent does not run from an install"});
  QV_TRY_VOID(writable(*installation));
  if (auto switched = installation->switchCurrent(previous); !switched)
    return std::unexpected(Failure::installFailed{switched.error()});
  return {};
}

BundleInstaller::BundleInstaller(Parts parts) : parts_(std::move(parts)) {}

namespace {

template <class Work>
Async<std::invoke_result_t<Work>> blocking(std::shared_ptr<concurrency::BlockingIOExecutor> executor,
                                           Work work, UpdateFailure cancelled) {
  auto result = co_await executor->run(std::move(work));
  if (!result) co_return std::unexpected(std::move(cancelled));
  co_return std::move(*result);
}

}  // namespace

Async<std::expected<fs::path, UpdateFailure>> BundleInstaller::unpack(fs::path archive) {
  auto work = [workspace = parts_.workspace, archive = std::move(archive)] {
    return BundleSteps::unpack(workspace, archive);
  };
  return blocking(parts_.blocking, std::move(work), Failure::unpackFailed{"cancelled"});
}

Async<std::expected<void, UpdateFailure>> BundleInstaller::verify(fs::path bundle,
                                                                  manifest::ProductVersion version) {
  auto work = [bundle = std::move(bundle), identity = parts_.identity, version] {
    return BundleSteps::verify(bundle, identity, version);
  };
  return blocking(parts_.blocking, std::move(work), Failure::unpackFailed{"cancelled"});
}

Async<std::expected<fs::path, UpdateFailure>> BundleInstaller::replace(fs::path bundle) {
  auto work = [installation = parts_.installation, bundle = std::move(bundle)] {
    return BundleSteps::replace(installation, bundle);
  };
  return blocking(parts_.blocking, std::move(work), Failure::installFailed{"cancelled"});
}

Async<std::expected<void, UpdateFailure>> BundleInstaller::rollBack(fs::path previous) {
  auto work = [installation = parts_.installation, previous = std::move(previous)] {
    return BundleSteps::rollBack(installation, previous);
  };
  return blocking(parts_.blocking, std::move(work), Failure::installFailed{"cancelled"});
}

Async<std::expected<void, UpdateFailure>> BundleInstaller::relaunch() {
  if (!parts_.installation)
    co_return std::unexpected(Failure::installFailed{"this agent does not run from an install"});
  auto arguments = parts_.arguments;
  const auto executable = parts_.installation->launchPath();
  if (!arguments.empty()) arguments.front() = executable.string();
  if (auto started = RelaunchHelper::start(executable, arguments); !started)
    co_return std::unexpected(
        Failure::installFailed{"the restart could not be prepared: " + started.error()});
  co_return std::expected<void, UpdateFailure>{};
}

}  // namespace qv::agent
