// Settings stores in memory and in JSON files.
#include "platform/settings/SettingsStore.h"

#include <nlohmann/json.hpp>

#include "platform/datafolder/DataFolder.h"

namespace qv::platform {

namespace {

template <class T>
std::optional<T> valueAs(const std::optional<SettingValue>& value) {
  if (!value) return std::nullopt;
  if (const auto* typed = std::get_if<T>(&*value)) return *typed;
  return std::nullopt;
}

std::optional<SettingValue> fromJson(const nlohmann::json& json) {
  if (json.is_boolean()) return SettingValue(json.get<bool>());
  if (json.is_number_integer()) {
    if (json.is_number_unsigned() && json.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return SettingValue(json.get<std::int64_t>());
  }
  if (json.is_number_float()) return SettingValue(json.get<double>());
  if (json.is_string()) return SettingValue(json.get<std::string>());
  if (json.is_array()) {
    std::vector<std::string> list;
    for (const auto& item : json) {
      if (!item.is_string()) return std::nullopt;
      list.push_back(item.get<std::string>());
    }
    return SettingValue(std::move(list));
  }
  return std::nullopt;
}

std::optional<SettingValue> lookup(const std::map<std::string, SettingValue, std::less<>>& values, std::string_view key) {
  auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

nlohmann::json toJson(const SettingValue& value) {
  return std::visit([](const auto& typed) { return nlohmann::json(typed); }, value);
}

}  // namespace

std::optional<std::string> SettingsStore::string(std::string_view key) const {
  return valueAs<std::string>(value(key));
}
std::optional<bool> SettingsStore::boolean(std::string_view key) const {
  return valueAs<bool>(value(key));
}
std::optional<std::int64_t> SettingsStore::integer(std::string_view key) const {
  return valueAs<std::int64_t>(value(key));
}
std::optional<std::vector<std::string>> SettingsStore::stringList(std::string_view key) const {
  return valueAs<std::vector<std::string>>(value(key));
}

std::optional<SettingValue> InMemorySettingsStore::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return lookup(values_, key);
}

void InMemorySettingsStore::set(std::string_view key, SettingValue value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
}

void InMemorySettingsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto found = values_.find(key); found != values_.end()) values_.erase(found);
}

FileSettingsStore::FileSettingsStore(std::filesystem::path file) : file_(std::move(file)) {
  auto text = posix::readWholeFile(file_);
  if (!text) return;
  auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) {
    isDamaged_ = true;
    return;
  }
  for (const auto& [key, item] : json.items())
    if (auto value = fromJson(item)) values_.insert_or_assign(key, std::move(*value));
}

std::optional<SettingValue> FileSettingsStore::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return lookup(values_, key);
}

void FileSettingsStore::set(std::string_view key, SettingValue value) {
  std::lock_guard lock(mutex_);
  // The value it already holds is not written again: the file would come out the same, after a write
  // and a flush to the disk that callers setting what they read at every start would pay for nothing.
  // A damaged file is still replaced by the first set.
  if (auto found = values_.find(key); !isDamaged_ && found != values_.end() && found->second == value) return;
  values_.insert_or_assign(std::string(key), std::move(value));
  save();
}

void FileSettingsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return;
  values_.erase(found);
  save();
}

void FileSettingsStore::save() {
  if (!ensurePrivateDirectory(file_.parent_path())) return;
  if (isDamaged_) {
    (void)posix::rename(file_, std::filesystem::path(file_.string() + ".damaged"));
    isDamaged_ = false;
  }
  auto json = nlohmann::json::object();
  for (const auto& [key, value] : values_) json[key] = toJson(value);
  // Strings that are not valid UTF-8 are written with replacement characters rather than failing.
  (void)writeFileAtomically(file_, json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

bool SettingsSuites::isValidSuiteName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char character : name) {
    bool plain = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                 (character >= '0' && character <= '9') || character == '.' || character == '-' ||
                 character == '_';
    if (!plain) return false;
  }
  return true;
}

std::shared_ptr<SettingsStore> FileSettingsSuites::open(const std::string& fileName) {
  std::lock_guard lock(mutex_);
  auto& store = opened_[fileName];
  if (!store) store = std::make_shared<FileSettingsStore>(folder_ / fileName);
  return store;
}

std::shared_ptr<SettingsStore> FileSettingsSuites::standard() {
  return open("settings.json");
}

std::shared_ptr<SettingsStore> FileSettingsSuites::suite(std::string_view name) {
  if (!isValidSuiteName(name)) return nullptr;
  return open("settings." + std::string(name) + ".json");
}

std::shared_ptr<SettingsStore> InMemorySettingsSuites::standard() {
  return standard_;
}

std::shared_ptr<SettingsStore> InMemorySettingsSuites::suite(std::string_view name) {
  if (!isValidSuiteName(name)) return nullptr;
  std::lock_guard lock(mutex_);
  auto found = suites_.find(name);
  if (found == suites_.end())
    found = suites_.emplace(std::string(name), std::make_shared<InMemorySettingsStore>()).first;
  return found->second;
}

std::vector<std::string> InMemorySettingsSuites::openedSuites() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, store] : suites_) names.push_back(name);
  return names;
}

}  // namespace qv::platform
