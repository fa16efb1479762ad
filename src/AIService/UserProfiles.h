// Profiles the owner installs from a file after confirming, on this computer, the command line they can
// run; kept as files named by their tool in the data folder's "ai-profiles".
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "AIService/ProfileLibrary.h"
#include "Concurrency/Async.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::ai {

// Asks the owner whether a profile may be installed; true when the owner agrees.
class ProfileInstallConfirming {
 public:
  virtual ~ProfileInstallConfirming();
  virtual concurrency::Async<bool> confirmInstall(std::string name, std::string commandLine) = 0;
};

namespace ProfileInstallErrorCase {
// The file does not read or does not pass validation.
struct invalid {
  std::vector<ProfileIssue> issues;
  friend bool operator==(const invalid&, const invalid&) = default;
};
struct declined {
  friend bool operator==(const declined&, const declined&) = default;
};
// Creating the folder or writing the copy failed, or the tool's name cannot be a file name there.
struct notStored {
  friend bool operator==(const notStored&, const notStored&) = default;
};
}  // namespace ProfileInstallErrorCase

using ProfileInstallError = std::variant<ProfileInstallErrorCase::invalid, ProfileInstallErrorCase::declined,
                                         ProfileInstallErrorCase::notStored>;

// Keeps no list: every operation works on the folder as it is. Files are read and written on the
// blocking executor; a confirmation being asked holds nothing else up.
class UserProfiles {
 public:
  UserProfiles(std::filesystem::path directory, std::shared_ptr<ProfileInstallConfirming> confirmation,
               std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  const std::filesystem::path& directory() const { return directory_; }

  // The source is read once: the bytes validated and confirmed are the bytes stored, unchanged, as
  // "<tool>.json", replacing an installed profile of that tool.
  concurrency::Async<std::expected<ToolProfile, ProfileInstallError>> install(std::filesystem::path source);
  // False when nothing was deleted.
  concurrency::Async<bool> remove(std::string tool);
  // The folder's files in name order, without merging; a hand-edited file that no longer passes is
  // listed as rejected.
  concurrency::Async<LoadedProfiles> loaded();

  // The text the owner confirms: the launch environment as NAME=value in name order, the detection
  // command, then the launch arguments as written, joined by single spaces and unquoted.
  static std::string commandLine(const ToolProfile& profile);

  // The blocking steps.
  struct Candidate {
    ToolProfile profile;
    std::string bytes;
  };
  static std::expected<Candidate, ProfileInstallError> readCandidate(const std::filesystem::path& source);
  static std::expected<void, ProfileInstallError> store(const std::filesystem::path& directory,
                                                        const Candidate& candidate);
  static bool removeStored(const std::filesystem::path& directory, std::string_view tool);

 private:
  std::filesystem::path directory_;
  std::shared_ptr<ProfileInstallConfirming> confirmation_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

}  // namespace qv::ai
