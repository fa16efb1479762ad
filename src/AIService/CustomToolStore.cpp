// The custom tool file read once and rewritten whole after each change.
#include "AIService/CustomToolStore.h"

#include <algorithm>

#include "AIService/detail/KnownToolCoding.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::ai {

using nlohmann::json;

std::string CustomToolStore::encode(const std::vector<KnownTool>& tools) {
  auto array = json::array();
  for (const auto& tool : tools) array.push_back(detail::knownToolJSON(tool));
  return array.dump();
}

std::vector<KnownTool> CustomToolStore::decode(std::string_view text) {
  const auto parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<KnownTool> tools;
  for (const auto& element : parsed) {
    auto tool = detail::knownToolFrom(element);
    if (!tool) return {};
    tools.push_back(std::move(*tool));
  }
  return tools;
}

CustomToolStore::CustomToolStore(std::filesystem::path location) : location_(std::move(location)) {
  if (const auto text = platform::posix::readWholeFile(location_)) tools_ = decode(*text);
}

std::vector<KnownTool> CustomToolStore::all() const {
  std::scoped_lock lock(mutex_);
  return tools_;
}

std::vector<KnownTool> CustomToolStore::add(KnownTool tool) {
  std::scoped_lock lock(mutex_);
  std::erase_if(tools_, [&](const KnownTool& stored) { return stored.id == tool.id; });
  tools_.push_back(std::move(tool));
  save();
  return tools_;
}

std::vector<KnownTool> CustomToolStore::remove(std::string_view id) {
  std::scoped_lock lock(mutex_);
  std::erase_if(tools_, [&](const KnownTool& stored) { return stored.id == id; });
  save();
  return tools_;
}

void CustomToolStore::save() const {
  // Failures are not reported: the list then holds in memory until a later save succeeds.
  (void)platform::ensurePrivateDirectory(location_.parent_path());
  (void)platform::writeFileAtomically(location_, encode(tools_));
}

}  // namespace qv::ai
