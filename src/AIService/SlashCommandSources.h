// The slash commands an AI tool understands in a folder: the project's and the user's command and skill
// files, then the tool's built-in commands, each name once, each marked with where it came from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/AIServicePort.h"

namespace qv::ai {

using SlashCommand = contracts::SlashCommand;
using SlashCommandOrigin = contracts::SlashCommandDTO::Origin;

struct SlashCommandList {
  std::string tool;
  std::vector<SlashCommand> commands;
  friend bool operator==(const SlashCommandList&, const SlashCommandList&) = default;
};

// The built-in commands of the tools the agent knows, in each tool's own order.
struct BuiltInSlashCommands {
  struct Command {
    std::string_view name;
    std::optional<std::string_view> hint;
    std::optional<std::string_view> description;
  };
  static const std::map<std::string, std::vector<Command>, std::less<>>& table();
  static std::map<std::string, std::vector<SlashCommand>> commands();
};

// Every listing reads the folders afresh and blocks on the file system: callers run it on a blocking
// executor. Nothing fails: what cannot be read contributes nothing.
class SlashCommandSources {
 public:
  struct Limits {
    // Entries of a folder taken into account, the first by name.
    std::int64_t filesPerDirectory = 200;
    std::int64_t bytesPerFile = 16384;
    // The longest hint or description, in characters.
    std::int64_t descriptionLength = 300;
  };

  struct Place {
    enum class Kind { commands, skills };
    std::string path;
    Kind kind = Kind::commands;
    // Lower-case file extensions of a commands place.
    std::set<std::string> extensions;
    // Looked for under the home folder only.
    bool homeOnly = false;
  };

  // Fields read from a command or skill file.
  struct Fields {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> hint;
    friend bool operator==(const Fields&, const Fields&) = default;
  };

  struct Entry {
    std::string name;
    bool isFolder = false;
  };

  SlashCommandSources(std::filesystem::path home, Limits limits,
                      std::optional<std::map<std::string, std::vector<SlashCommand>>> builtIn = std::nullopt);

  SlashCommandList list(const std::string& tool, const std::optional<std::filesystem::path>& folder) const;

  static std::vector<Place> places(std::string_view tool);
  std::vector<SlashCommand> commands(const Place& place, const std::filesystem::path& folder, SlashCommandOrigin origin) const;
  // Without hidden entries, sorted by name in code-point order, the first `filesPerDirectory`.
  std::vector<Entry> entries(const std::filesystem::path& folder) const;
  // At most `bytesPerFile` bytes, ill-formed UTF-8 replaced.
  std::optional<std::string> readText(const std::filesystem::path& file) const;
  // One line, trimmed, at most `descriptionLength` characters; none when empty.
  std::optional<std::string> clip(const std::optional<std::string>& text) const;
  static bool isValidName(std::string_view name);
  static Fields readMarkdown(std::string_view text, bool fallbackToBody);
  static Fields readToml(std::string_view text);
  static std::string unquote(std::string_view value, bool escapes);
  static Fields trimmedFields(Fields fields);

 private:
  std::filesystem::path home_;
  Limits limits_;
  std::map<std::string, std::vector<SlashCommand>> builtIn_;
};

}  // namespace qv::ai
