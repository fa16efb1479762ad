// File reading shared by the conversation stores: whole JSON files, file heads, and the tolerant
// member rules of records written by tools.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::ai::detail {

// Parsed JSON of a whole file; none when it is missing, unreadable or not JSON.
std::optional<nlohmann::json> readJSONFile(const std::filesystem::path& file);
// At most `limit` bytes from the start; none on failure or when nothing was read.
std::optional<std::string> readHead(const std::filesystem::path& file, std::size_t limit);
// A JSON number taken as a 32-bit pid, cut towards zero; none for other types or out of range.
std::optional<std::int32_t> pidMember(const nlohmann::json& object, const char* key);
// Entry names in the order the file system gives them; empty when it cannot be listed.
std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder);
// The 8-4-4-4-12 hexadecimal form, either case.
bool isUUIDText(const std::string& text);

}  // namespace qv::ai::detail
