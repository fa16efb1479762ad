// Installing, removing and listing the owner's profiles.
#include "AIService/UserProfiles.h"

#include <unistd.h>

#include "Concurrency/BlockingIOExecutor.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::ai {

namespace fs = std::filesystem;
using concurrency::Async;
namespace InstallError = ProfileInstallErrorCase;

namespace {

// The stored file of a tool; none when the tool's name would leave the folder.
std::optional<fs::path> storedFile(const fs::path& directory, std::string_view tool) {
  if (tool.find('/') != std::string_view::npos) return std::nullopt;
  return directory / (std::string(tool) + ".json");
}

}  // namespace

ProfileInstallConfirming::~ProfileInstallConfirming() = default;

UserProfiles::UserProfiles(fs::path directory, std::shared_ptr<ProfileInstallConfirming> confirmation,
                           std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : directory_(std::move(directory)),
      confirmation_(std::move(confirmation)),
      blocking_(std::move(blocking)) {}

std::string UserProfiles::commandLine(const ToolProfile& profile) {
  std::vector<std::string> words;
  // The map keeps its names in ascending order.
  if (profile.launch)
    for (const auto& [name, value] : profile.launch->env) words.push_back(name + "=" + value);
  words.push_back(profile.detect.command);
  if (profile.launch) words.insert(words.end(), profile.launch->args.begin(), profile.launch->args.end());
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text.push_back(' ');
    text += word;
  }
  return text;
}

std::expected<UserProfiles::Candidate, ProfileInstallError> UserProfiles::readCandidate(
    const fs::path& source) {
  auto bytes = platform::posix::readWholeFile(source);
  if (!bytes) return std::unexpected(InstallError::invalid{{ProfileIssue{"", "the file cannot be read"}}});
  auto decoded = ProfileLibrary::decodeProfileText(*bytes);
  if (auto* rejected = std::get_if<ProfileDecodingCase::rejected>(&decoded))
    return std::unexpected(InstallError::invalid{std::move(rejected->issues)});
  return Candidate{std::move(std::get<ProfileDecodingCase::accepted>(decoded).profile), std::move(*bytes)};
}

std::expected<void, ProfileInstallError> UserProfiles::store(const fs::path& directory,
                                                             const Candidate& candidate) {
  const auto file = storedFile(directory, candidate.profile.tool);
  if (!file) return std::unexpected(InstallError::notStored{});
  if (!platform::ensurePrivateDirectory(directory)) return std::unexpected(InstallError::notStored{});
  if (!platform::writeFileAtomically(*file, std::string_view(candidate.bytes)))
    return std::unexpected(InstallError::notStored{});
  return {};
}

bool UserProfiles::removeStored(const fs::path& directory, std::string_view tool) {
  const auto file = storedFile(directory, tool);
  return file && ::unlink(file->c_str()) == 0;
}

Async<std::expected<ToolProfile, ProfileInstallError>> UserProfiles::install(fs::path source) {
  // Nothing of this object is touched after the first suspension.
  auto blocking = blocking_;
  auto confirmation = confirmation_;
  auto directory = directory_;
  auto read = [source = std::move(source)] { return readCandidate(source); };
  auto candidate = co_await blocking->run(std::move(read));
  if (!candidate) co_return std::unexpected(InstallError::notStored{});
  if (!*candidate) co_return std::unexpected(std::move(candidate->error()));

  auto profile = (*candidate)->profile;
  auto name = profile.displayName.value_or(profile.tool);
  if (!co_await confirmation->confirmInstall(std::move(name), commandLine(profile)))
    co_return std::unexpected(InstallError::declined{});

  auto write = [directory = std::move(directory), confirmed = std::move(**candidate)] {
    return store(directory, confirmed);
  };
  auto stored = co_await blocking->run(std::move(write));
  if (!stored || !*stored) co_return std::unexpected(InstallError::notStored{});
  co_return profile;
}

Async<bool> UserProfiles::remove(std::string tool) {
  auto blocking = blocking_;
  auto job = [directory = directory_, tool = std::move(tool)] { return removeStored(directory, tool); };
  auto removed = co_await blocking->run(std::move(job));
  co_return removed&&* removed;
}

Async<LoadedProfiles> UserProfiles::loaded() {
  auto blocking = blocking_;
  auto job = [directory = directory_] { return ProfileLibrary::loadFolder(directory); };
  auto loaded = co_await blocking->run(std::move(job));
  if (!loaded) co_return LoadedProfiles{};
  co_return std::move(*loaded);
}

}  // namespace qv::ai
