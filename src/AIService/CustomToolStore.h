// The owner's own AI tools, kept as known tools in "ai-tools.json" in the data folder.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "AIService/KnownTool.h"

namespace qv::ai {

// Every change is written whole and atomically before it returns; a file that cannot be read or
// decoded, and a failed write, leave the list as it is in memory and are not reported.
class CustomToolStore {
 public:
  static constexpr std::string_view fileName = "ai-tools.json";

  // Reads the file at once: a missing, unreadable or undecodable file (one bad element included) gives
  // an empty list; duplicates in the file are kept.
  explicit CustomToolStore(std::filesystem::path location);

  const std::filesystem::path& location() const { return location_; }
  std::vector<KnownTool> all() const;
  // Replaces every tool of the same id; the new one goes to the end.
  std::vector<KnownTool> add(KnownTool tool);
  // Rewrites the file also when nothing was removed.
  std::vector<KnownTool> remove(std::string_view id);

  // The compact JSON array of the file, and back: no tools when the text is not such an array whole.
  static std::string encode(const std::vector<KnownTool>& tools);
  static std::vector<KnownTool> decode(std::string_view text);

 private:
  void save() const;

  const std::filesystem::path location_;
  mutable std::mutex mutex_;
  std::vector<KnownTool> tools_;
};

}  // namespace qv::ai
