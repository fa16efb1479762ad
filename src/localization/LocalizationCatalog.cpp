// Loading and caching the per-language text tables.
#include "localization/LocalizationCatalog.h"

#include <nlohmann/json.hpp>

#include "platform/posix/SystemCalls.h"

namespace qv::localization {

std::optional<std::string_view> LanguageTable::text(std::string_view key) const {
  auto found = texts.find(key);
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<const LanguageTable> LocalizationCatalog::table(std::string_view code) const {
  return TableCache::shared().table(resources_, code);
}

TableCache& TableCache::shared() {
  static TableCache cache;
  return cache;
}

std::shared_ptr<const LanguageTable> TableCache::table(const std::filesystem::path& resources,
                                                       std::string_view code) {
  // A language code never contains a path separator; anything else is not one of ours.
  if (code.empty() || code.find_first_of("/\\") != std::string_view::npos || code.front() == '.')
    return nullptr;
  std::string key = resources.string();
  key.push_back('\0');
  key.append(code);
  {
    std::lock_guard lock(mutex_);
    if (auto found = resolved_.find(key); found != resolved_.end()) return found->second;
  }
  // Read without the lock: two callers may both load a missing table, and the later one wins.
  auto text = platform::posix::readWholeFile(resources / (std::string(code) + ".lproj") / "Localizable.json");
  if (!text) return nullptr;
  auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return nullptr;
  auto table = std::make_shared<LanguageTable>();
  table->code = code;
  for (const auto& [textKey, value] : json.items())
    if (value.is_string()) table->texts.emplace(textKey, value.get<std::string>());
  std::lock_guard lock(mutex_);
  ++loads_;
  resolved_.insert_or_assign(key, table);
  return table;
}

std::size_t TableCache::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

}  // namespace qv::localization
