// Named settings of the owner (the user-defaults stand-in): a store per suite, kept as a JSON file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::platform {

using SettingValue = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<SettingValue> value(std::string_view key) const = 0;
  virtual void set(std::string_view key, SettingValue value) = 0;
  virtual void remove(std::string_view key) = 0;

  // Typed reads: none when the key is missing or holds another kind of value.
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<std::vector<std::string>> stringList(std::string_view key) const;
};

class InMemorySettingsStore final : public SettingsStore {
 public:
  std::optional<SettingValue> value(std::string_view key) const override;
  void set(std::string_view key, SettingValue value) override;
  void remove(std::string_view key) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SettingValue, std::less<>> values_;
};

// Settings in one JSON object file, read once when opened and rewritten whole and atomically on
// every change. A damaged file is moved aside to "<name>.damaged" before the first write replaces it.
class FileSettingsStore final : public SettingsStore {
 public:
  explicit FileSettingsStore(std::filesystem::path file);
  const std::filesystem::path& file() const { return file_; }

  std::optional<SettingValue> value(std::string_view key) const override;
  void set(std::string_view key, SettingValue value) override;
  void remove(std::string_view key) override;

 private:
  void save();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, SettingValue, std::less<>> values_;
  bool isDamaged_ = false;
};

// The standard store and the named suites (app-group defaults).
class SettingsSuites {
 public:
  virtual ~SettingsSuites() = default;
  virtual std::shared_ptr<SettingsStore> standard() = 0;
  // None when a suite of that name cannot be opened.
  virtual std::shared_ptr<SettingsStore> suite(std::string_view name) = 0;

  // A suite name becomes a file name, so only plain names are accepted.
  static bool isValidSuiteName(std::string_view name);
};

// "settings.json" for the standard store and "settings.<suite>.json" per suite, in the data folder.
// Each store is opened once and shared.
class FileSettingsSuites final : public SettingsSuites {
 public:
  explicit FileSettingsSuites(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::shared_ptr<SettingsStore> standard() override;
  std::shared_ptr<SettingsStore> suite(std::string_view name) override;

 private:
  std::shared_ptr<SettingsStore> open(const std::string& fileName);

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SettingsStore>> opened_;
};

class InMemorySettingsSuites final : public SettingsSuites {
 public:
  std::shared_ptr<SettingsStore> standard() override;
  std::shared_ptr<SettingsStore> suite(std::string_view name) override;
  // The suites that were asked for, to check which one a caller picked.
  std::vector<std::string> openedSuites() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SettingsStore> standard_ = std::make_shared<InMemorySettingsStore>();
  std::map<std::string, std::shared_ptr<SettingsStore>, std::less<>> suites_;
};

}  // namespace qv::platform
