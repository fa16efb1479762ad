// The keychain stand-in: secret items named by service and account, with the keychain's status codes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/Bytes.h"

namespace qv::platform {

// The keychain status codes the stores map; every other failure is reported with its own number.
namespace secret_status {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t invalidParameter = -50;
inline constexpr std::int32_t ioFailure = -36;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t itemNotFound = -25300;
}  // namespace secret_status

// One secret read from the store: a status and, on success, the item's data.
struct SecretRead {
  std::int32_t status = secret_status::itemNotFound;
  qv::SecretBytes data;
};

// The store of secret items. An item is named by a (service, account) pair and holds bytes. Calls are
// synchronous and may block on the disk: async callers reach them through a blocking executor.
class SecretItems {
 public:
  virtual ~SecretItems() = default;

  // Adds an item; duplicateItem when one with that name exists.
  virtual std::int32_t add(const std::string& service, const std::string& account,
                           std::span<const std::uint8_t> data) = 0;
  // Replaces an existing item's data; itemNotFound when there is none.
  virtual std::int32_t update(const std::string& service, const std::string& account,
                              std::span<const std::uint8_t> data) = 0;
  virtual SecretRead read(const std::string& service, const std::string& account) const = 0;
  // itemNotFound when there is nothing to remove.
  virtual std::int32_t remove(const std::string& service, const std::string& account) = 0;
  // The accounts holding an item of this service, sorted.
  virtual std::expected<std::vector<std::string>, std::int32_t> accounts(const std::string& service) const = 0;
};

// Adds the item, or updates it when it is already there: how every writer of the stand-in stores.
std::int32_t addOrUpdate(SecretItems& items, const std::string& service, const std::string& account,
                         std::span<const std::uint8_t> data);

// Items as files: one 0600 file per item in a 0700 folder, each written atomically (a reader or a crash
// sees the old or the new data, never a mix). File names are the hexadecimal service and account, so
// no name can reach outside the folder. Contents are never logged.
class SecretStore final : public SecretItems {
 public:
  explicit SecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The folder of the agent's secrets inside its data folder.
  static std::filesystem::path folderIn(const std::filesystem::path& dataFolder) { return dataFolder / "secrets"; }

  const std::filesystem::path& folder() const { return folder_; }
  // The file that holds one item.
  std::filesystem::path itemFile(const std::string& service, const std::string& account) const;

  std::int32_t add(const std::string& service, const std::string& account,
                   std::span<const std::uint8_t> data) override;
  std::int32_t update(const std::string& service, const std::string& account,
                      std::span<const std::uint8_t> data) override;
  SecretRead read(const std::string& service, const std::string& account) const override;
  std::int32_t remove(const std::string& service, const std::string& account) override;
  std::expected<std::vector<std::string>, std::int32_t> accounts(const std::string& service) const override;

 private:
  // Creates the folder when missing and holds it at owner-only permissions.
  std::int32_t prepareFolder() const;

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
};

// Items in memory, for tests and runs that must not touch the disk. A status set with failWith() is
// answered by every call until it is cleared with failWith(success).
class InMemorySecretItems final : public SecretItems {
 public:
  std::int32_t add(const std::string& service, const std::string& account,
                   std::span<const std::uint8_t> data) override;
  std::int32_t update(const std::string& service, const std::string& account,
                      std::span<const std::uint8_t> data) override;
  SecretRead read(const std::string& service, const std::string& account) const override;
  std::int32_t remove(const std::string& service, const std::string& account) override;
  std::expected<std::vector<std::string>, std::int32_t> accounts(const std::string& service) const override;

  void failWith(std::int32_t status);
  // How many calls changed an item (adds, updates and removals that succeeded).
  std::int64_t writeCount() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items_;
  std::int32_t failure_ = secret_status::success;
  std::int64_t writes_ = 0;
};

}  // namespace qv::platform
