// Tool profiles read from the built-in folder beside the program and from the owner's folder: each file
// decoded and validated, accepted or rejected with its issues, a broken file never stopping the others.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "AIService/ProfileValidation.h"
#include "AIService/ToolProfile.h"

namespace qv::ai {

struct RejectedProfile {
  // The file's name, not its path.
  std::string name;
  // Never empty.
  std::vector<ProfileIssue> issues;
  friend bool operator==(const RejectedProfile&, const RejectedProfile&) = default;
};

struct LoadedProfiles {
  std::vector<ToolProfile> profiles;
  std::vector<RejectedProfile> rejected;
  friend bool operator==(const LoadedProfiles&, const LoadedProfiles&) = default;
};

namespace ProfileDecodingCase {
struct accepted {
  ToolProfile profile;
  friend bool operator==(const accepted&, const accepted&) = default;
};
struct rejected {
  std::vector<ProfileIssue> issues;
  friend bool operator==(const rejected&, const rejected&) = default;
};
}  // namespace ProfileDecodingCase

using ProfileDecoding = std::variant<ProfileDecodingCase::accepted, ProfileDecodingCase::rejected>;

struct ProfileLibrary {
  static constexpr std::string_view builtInFolderName = "Profiles";
  static constexpr std::string_view userFolderName = "ai-profiles";

  std::optional<std::filesystem::path> builtIn;
  std::optional<std::filesystem::path> user;

  // The "Profiles" folder beside the program, when it has one.
  static std::optional<std::filesystem::path> builtInFolder(const std::filesystem::path& executable);

  // Both folders, built-in first; per tool the last accepted profile met wins (a later file name in a
  // folder, the owner's over the built-in one). Profiles in ascending tool order, rejected files in the
  // order met.
  LoadedProfiles load() const;

  // The ".json" files of one folder (not its subfolders) in file-name order, without merging; a folder
  // that is missing or cannot be listed gives nothing.
  static LoadedProfiles loadFolder(const std::filesystem::path& folder);
  static ProfileDecoding decodeProfile(const std::filesystem::path& file);
  // The same for bytes already read.
  static ProfileDecoding decodeProfileText(std::string_view bytes);
};

}  // namespace qv::ai
