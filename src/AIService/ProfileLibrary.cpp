// Profile files decoded, validated and merged; decoding faults become one issue at their place.
#include "AIService/ProfileLibrary.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "core/Coder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::ai {

namespace fs = std::filesystem;

namespace {

ProfileDecoding rejectedWith(std::string path, std::string message) {
  return ProfileDecodingCase::rejected{{ProfileIssue{std::move(path), std::move(message)}}};
}

// The coder's "$.patterns.approval[1].match" as "patterns.approval[1].match"; "$" as the empty path.
std::string issuePath(std::string_view coderPath) {
  if (coderPath.starts_with("$."))
    coderPath.remove_prefix(2);
  else if (coderPath.starts_with("$"))
    coderPath.remove_prefix(1);
  return std::string(coderPath);
}

ProfileIssue issueFrom(const DecodeError& error) {
  auto path = issuePath(error.path);
  std::string_view message = error.message;
  // A missing key and a null where a value is required read alike here.
  if (message == "missing required key") return {std::move(path), "the field is missing"};
  // "expected string, found number": the type the profile needs.
  if (message.starts_with("expected "))
    return {std::move(path), std::string(message.substr(0, message.find(", found")))};
  return {std::move(path), std::string(message)};
}

}  // namespace

std::optional<fs::path> ProfileLibrary::builtInFolder(const fs::path& executable) {
  auto folder = executable.parent_path() / builtInFolderName;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  return folder;
}

ProfileDecoding ProfileLibrary::decodeProfileText(std::string_view bytes) {
  const auto json = parseJson(bytes);
  if (!json) return rejectedWith("", "the file does not parse as JSON");
  auto profile = decode<ToolProfile>(*json);
  if (!profile) return ProfileDecodingCase::rejected{{issueFrom(profile.error())}};
  auto issues = ProfileValidation::issues(*profile);
  if (!issues.empty()) return ProfileDecodingCase::rejected{std::move(issues)};
  return ProfileDecodingCase::accepted{std::move(*profile)};
}

ProfileDecoding ProfileLibrary::decodeProfile(const fs::path& file) {
  const auto bytes = platform::posix::readWholeFile(file);
  if (!bytes) return rejectedWith("", "the file cannot be read");
  return decodeProfileText(*bytes);
}

LoadedProfiles ProfileLibrary::loadFolder(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    names.push_back(entry->path().filename().string());
  if (error) return {};
  // Byte order of UTF-8 names is their code point order.
  std::ranges::sort(names);
  LoadedProfiles loaded;
  for (const auto& name : names) {
    if (!name.ends_with(".json")) continue;
    auto decoded = decodeProfile(folder / name);
    if (auto* accepted = std::get_if<ProfileDecodingCase::accepted>(&decoded))
      loaded.profiles.push_back(std::move(accepted->profile));
    else
      loaded.rejected.push_back({name, std::move(std::get<ProfileDecodingCase::rejected>(decoded).issues)});
  }
  return loaded;
}

LoadedProfiles ProfileLibrary::load() const {
  std::map<std::string, ToolProfile> byTool;
  LoadedProfiles merged;
  for (const auto& folder : {builtIn, user}) {
    if (!folder) continue;
    auto loaded = loadFolder(*folder);
    for (auto& profile : loaded.profiles) {
      auto tool = profile.tool;
      byTool.insert_or_assign(std::move(tool), std::move(profile));
    }
    std::ranges::move(loaded.rejected, std::back_inserter(merged.rejected));
  }
  for (auto& [tool, profile] : byTool) merged.profiles.push_back(std::move(profile));
  return merged;
}

}  // namespace qv::ai
