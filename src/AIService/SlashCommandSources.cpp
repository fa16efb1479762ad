// Slash commands from command and skill files, read with the small front-matter and TOML readers the
// tools' files need, and the built-in commands after them.
#include "AIService/SlashCommandSources.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <fstream>

#include "AIService/detail/UnicodeScalars.h"
#include "core/Text.h"

namespace qv::ai {

namespace {

using Fields = SlashCommandSources::Fields;
using Kind = SlashCommandSources::Place::Kind;

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The text cut at every line-break character (a CR LF pair gives an empty line between).
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines(1);
  detail::forEachScalar(text, [&](char32_t c, std::string_view piece) {
    if (isLineBreak(c)) {
      lines.emplace_back();
    } else {
      lines.back().append(piece);
    }
    return true;
  });
  return lines;
}

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  detail::forEachScalar(text, [&](char32_t c, std::string_view) {
    out.push_back(c);
    return true;
  });
  return out;
}

bool isAlphanumeric(char32_t c) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

std::string lowerASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

SlashCommandSources::SlashCommandSources(std::filesystem::path home, Limits limits,
                                         std::optional<std::map<std::string, std::vector<SlashCommand>>> builtIn)
    : home_(std::move(home)), limits_(limits), builtIn_(builtIn ? std::move(*builtIn) : BuiltInSlashCommands::commands()) {}

std::vector<SlashCommandSources::Place> SlashCommandSources::places(std::string_view tool) {
  auto commands = [](std::string path, std::set<std::string> extensions) {
    return Place{std::move(path), Kind::commands, std::move(extensions), false};
  };
  auto skills = [](std::string path, bool homeOnly = false) { return Place{std::move(path), Kind::skills, {}, homeOnly}; };
  if (tool == "claude") return {commands(".claude/commands", {"md"}), skills(".claude/skills")};
  if (tool == "gemini") return {commands(".gemini/commands", {"toml"}), skills(".gemini/skills")};
  if (tool == "qwen") return {commands(".qwen/commands", {"toml", "md"}), skills(".qwen/skills")};
  if (tool == "grok") {
    return {commands(".grok/commands", {"md"}), skills(".grok/skills"), commands(".claude/commands", {"md"}),
            skills(".claude/skills")};
  }
  if (tool == "agy") {
    return {skills(".agents/skills"), skills(".gemini/skills", true), skills(".gemini/antigravity-cli/skills", true)};
  }
  if (tool == "opencode") {
    return {commands(".config/opencode/command", {"md"}), commands(".config/opencode/commands", {"md"}),
            commands(".opencode/command", {"md"}), commands(".opencode/commands", {"md"})};
  }
  return {};
}

SlashCommandList SlashCommandSources::list(const std::string& tool, const std::optional<std::filesystem::path>& folder) const {
  SlashCommandList result{tool, {}};
  std::set<std::string> listed;
  auto pass = [&](const std::filesystem::path& base, bool projectPass) {
    std::vector<SlashCommand> found;
    for (const auto& place : places(tool)) {
      if (projectPass && place.homeOnly) continue;
      auto commandsHere = commands(place, base / place.path, projectPass ? SlashCommandOrigin::project : SlashCommandOrigin::user);
      found.insert(found.end(), std::make_move_iterator(commandsHere.begin()), std::make_move_iterator(commandsHere.end()));
    }
    // UTF-8 bytes compare in code-point order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (auto& command : found) {
      if (listed.insert(command.name).second) result.commands.push_back(std::move(command));
    }
  };
  if (folder) pass(*folder, true);
  pass(home_, false);
  if (auto builtIn = builtIn_.find(tool); builtIn != builtIn_.end()) {
    for (const auto& command : builtIn->second) {
      if (listed.insert(command.name).second) result.commands.push_back(command);
    }
  }
  return result;
}

std::vector<SlashCommandSources::Entry> SlashCommandSources::entries(const std::filesystem::path& folder) const {
  std::vector<Entry> found;
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return found;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    struct stat info{};
    const bool isFolder = ::stat((folder / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    found.push_back(Entry{name, isFolder});
  }
  ::closedir(directory);
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(limits_.filesPerDirectory, 0));
  if (found.size() > limit) found.resize(limit);
  return found;
}

std::vector<SlashCommand> SlashCommandSources::commands(const Place& place, const std::filesystem::path& folder,
                                                        SlashCommandOrigin origin) const {
  std::vector<SlashCommand> found;
  auto add = [&](const std::string& name, const Fields& fields) {
    found.push_back(SlashCommand{name, clip(fields.hint), clip(fields.description), origin});
  };
  if (place.kind == Kind::skills) {
    for (const auto& entry : entries(folder)) {
      if (!entry.isFolder) continue;
      const auto text = readText(folder / entry.name / "SKILL.md");
      if (!text) continue;
      const auto fields = readMarkdown(*text, false);
      const std::string name = fields.name.value_or(entry.name);
      if (isValidName(name)) add(name, fields);
    }
    return found;
  }
  auto commandFile = [&](const std::filesystem::path& file, const std::string& prefix) {
    const std::filesystem::path path(file);
    std::string extension = path.extension().string();
    if (extension.empty()) return;
    extension = lowerASCII(extension.substr(1));
    if (!place.extensions.contains(extension)) return;
    const std::string name = prefix + path.stem().string();
    if (!isValidName(name)) return;
    const auto text = readText(file);
    if (!text) return;
    Fields fields = extension == "toml" ? readToml(*text) : readMarkdown(*text, true);
    add(name, fields);
  };
  for (const auto& entry : entries(folder)) {
    if (!entry.isFolder) {
      commandFile(folder / entry.name, "");
      continue;
    }
    for (const auto& inner : entries(folder / entry.name)) {
      if (!inner.isFolder) commandFile(folder / entry.name / inner.name, entry.name + ":");
    }
  }
  return found;
}

std::optional<std::string> SlashCommandSources::readText(const std::filesystem::path& file) const {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(limits_.bytesPerFile, 0)), '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (stream.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(stream.gcount()));
  return text::sanitizeUtf8(bytes);
}

std::optional<std::string> SlashCommandSources::clip(const std::optional<std::string>& text) const {
  if (!text) return std::nullopt;
  std::string joined;
  for (const auto& piece : splitLines(*text)) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  joined = text::trimSpaces(joined);
  if (joined.empty()) return std::nullopt;
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(limits_.descriptionLength, 1));
  if (text::graphemeCount(joined) > limit) joined = text::graphemePrefix(joined, limit - 1) + "\u2026";
  return joined;
}

bool SlashCommandSources::isValidName(std::string_view name) {
  const auto characters = scalars(name);
  if (characters.empty() || characters.size() > 64 || !isAlphanumeric(characters.front())) return false;
  return std::all_of(characters.begin(), characters.end(), [](char32_t c) {
    return isAlphanumeric(c) || c == U'_' || c == U'.' || c == U':' || c == U'-';
  });
}

std::string SlashCommandSources::unquote(std::string_view value, bool escapes) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
    const char quote = value.front();
    const auto closing = value.rfind(quote);
    if (closing == 0) return std::string(value);
    const std::string_view inner = value.substr(1, closing - 1);
    if (quote == '\'' || !escapes) return std::string(inner);
    std::string out;
    for (std::size_t index = 0; index < inner.size(); ++index) {
      if (inner[index] != '\\') {
        out += inner[index];
        continue;
      }
      if (index + 1 == inner.size()) break;
      const char next = inner[++index];
      out += (next == 'n' || next == 't') ? ' ' : next;
    }
    return out;
  }
  const auto comment = value.find(" #");
  return std::string(comment == std::string_view::npos ? value : value.substr(0, comment));
}

Fields SlashCommandSources::trimmedFields(Fields fields) {
  for (auto* field : {&fields.name, &fields.description, &fields.hint}) {
    if (!*field) continue;
    **field = text::trimSpaces(**field);
    if ((*field)->empty()) field->reset();
  }
  return fields;
}

Fields SlashCommandSources::readMarkdown(std::string_view text, bool fallbackToBody) {
  const auto lines = splitLines(text);
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t bodyStart = 0;
  if (!lines.empty() && text::trimSpaces(lines[0]) == "---") {
    std::size_t index = 1;
    for (; index < lines.size(); ++index) {
      const std::string& line = lines[index];
      if (text::trimSpaces(line) == "---") break;
      if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (entries.empty()) continue;
        const std::string piece = text::trimSpaces(line);
        auto& value = entries.back().second;
        if (!piece.empty()) value = value.empty() ? piece : value + " " + piece;
        continue;
      }
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = text::trimSpaces(line.substr(colon + 1));
      if (value == ">" || value == "|" || value == ">-" || value == "|-") value.clear();
      entries.emplace_back(text::lower(text::trimSpaces(line.substr(0, colon))), std::move(value));
    }
    bodyStart = index < lines.size() ? index + 1 : lines.size();
  }
  Fields fields;
  for (const auto& [key, value] : entries) {
    if (key == "description") fields.description = unquote(value, true);
    if (key == "argument-hint" || key == "argument_hint") fields.hint = unquote(value, true);
    if (key == "name") fields.name = unquote(value, true);
  }
  if (fallbackToBody && (!fields.description || fields.description->empty())) {
    for (std::size_t index = bodyStart; index < lines.size(); ++index) {
      const std::string line = text::trimSpacesAndNewlines(lines[index]);
      if (line.empty()) continue;
      std::size_t hashes = 0;
      while (hashes < line.size() && line[hashes] == '#') ++hashes;
      fields.description = text::trimSpaces(line.substr(hashes));
      break;
    }
  }
  return trimmedFields(std::move(fields));
}

Fields SlashCommandSources::readToml(std::string_view text) {
  Fields fields;
  for (const auto& raw : splitLines(text)) {
    const std::string line = text::trimSpaces(raw);
    if (line.starts_with('[')) break;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (text::trimSpaces(line.substr(0, equals)) != "description") continue;
    const std::string value = text::trimSpaces(line.substr(equals + 1));
    if (value.starts_with("\"\"\"") || value.starts_with("'''")) {
      const std::string quotes = value.substr(0, 3);
      const auto end = value.find(quotes, 3);
      fields.description = value.substr(3, end == std::string::npos ? std::string::npos : end - 3);
    } else {
      fields.description = unquote(value, value.starts_with('"'));
    }
    break;
  }
  return trimmedFields(std::move(fields));
}

}  // namespace qv::ai
