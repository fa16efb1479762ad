// Per-language tables of interface texts, kept in a resource folder as "<code>.lproj/Localizable.json".
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::localization {

// The texts of one language: key → translated format.
struct LanguageTable {
  std::string code;
  std::map<std::string, std::string, std::less<>> texts;

  std::optional<std::string_view> text(std::string_view key) const;
};

class LocalizationCatalog {
 public:
  explicit LocalizationCatalog(std::filesystem::path resources) : resources_(std::move(resources)) {}
  const std::filesystem::path& resources() const { return resources_; }

  // The table of a language code, loaded once per catalogue folder and kept; none when the folder
  // has no readable table for it (and the search is repeated next time).
  std::shared_ptr<const LanguageTable> table(std::string_view code) const;

 private:
  std::filesystem::path resources_;
};

// The process-wide cache behind LocalizationCatalog::table, keyed by folder and code.
class TableCache {
 public:
  static TableCache& shared();
  std::shared_ptr<const LanguageTable> table(const std::filesystem::path& resources, std::string_view code);
  // How many times a table was read from disk, to show that hits do not search again.
  std::size_t loads() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const LanguageTable>, std::less<>> resolved_;
  std::size_t loads_ = 0;
};

}  // namespace qv::localization
