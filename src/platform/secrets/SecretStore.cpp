// Secret items as owner-only files written atomically, and the in-memory stand-in for tests.
#include "platform/secrets/SecretStore.h"

#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::platform {
namespace {

constexpr std::string_view itemSuffix = ".secret";

std::string hexText(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

std::optional<std::string> fromHexText(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t index = 0; index < hex.size(); index += 2) {
    const int high = qv::hexDigitValue(hex[index]);
    const int low = qv::hexDigitValue(hex[index + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>((high << 4) | low));
  }
  return out;
}

// A failed system call as a status: the keychain's I/O failure, so callers see a number, not a message.
std::int32_t statusOf(const posix::Result<void>& result) {
  if (result) return secret_status::success;
  return secret_status::ioFailure;
}

// Reads a regular file straight into secret storage, without an intermediate copy that would stay behind.
SecretRead readSecretFile(const std::filesystem::path& file) {
  const auto descriptor = posix::open(file, O_RDONLY | O_NOFOLLOW);
  if (!descriptor)
    return {descriptor.error().code == ENOENT ? secret_status::itemNotFound : secret_status::ioFailure, {}};
  const auto status = posix::fstat(descriptor->get());
  SecretRead result{secret_status::ioFailure, {}};
  if (status && S_ISREG(status->st_mode)) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(status->st_size));
    std::size_t filled = 0;
    bool failed = false;
    while (filled < buffer.size()) {
      const auto count = posix::read(descriptor->get(), std::span(buffer).subspan(filled));
      if (!count || *count == 0) {
        failed = !count;
        break;
      }
      filled += *count;
    }
    if (!failed) result = {secret_status::success, qv::SecretBytes(std::span(buffer.data(), filled))};
    if (!buffer.empty()) ::explicit_bzero(buffer.data(), buffer.size());
  }
  return result;
}

}  // namespace

std::int32_t addOrUpdate(SecretItems& items, const std::string& service, const std::string& account,
                         std::span<const std::uint8_t> data) {
  const auto added = items.add(service, account, data);
  if (added != secret_status::duplicateItem) return added;
  return items.update(service, account, data);
}

std::filesystem::path SecretStore::itemFile(const std::string& service, const std::string& account) const {
  return folder_ / (hexText(service) + "." + hexText(account) + std::string(itemSuffix));
}

std::int32_t SecretStore::prepareFolder() const {
  if (const auto made = ensurePrivateDirectory(folder_); !made) return statusOf(made);
  // A folder made by someone else, or loosened by hand, is brought back to owner-only.
  return statusOf(posix::chmod(folder_, 0700));
}

std::int32_t SecretStore::add(const std::string& service, const std::string& account,
                              std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (const auto status = prepareFolder(); status != secret_status::success) return status;
  const auto created = createFileAtomically(itemFile(service, account), data, 0600);
  if (!created && created.error().code == EEXIST) return secret_status::duplicateItem;
  return statusOf(created);
}

std::int32_t SecretStore::update(const std::string& service, const std::string& account,
                                 std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  const auto file = itemFile(service, account);
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)))
    return error && error != std::errc::no_such_file_or_directory ? secret_status::ioFailure
                                                                 : secret_status::itemNotFound;
  if (const auto status = prepareFolder(); status != secret_status::success) return status;
  return statusOf(writeFileAtomically(file, data, 0600));
}

SecretRead SecretStore::read(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  return readSecretFile(itemFile(service, account));
}

std::int32_t SecretStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  const auto removed = posix::unlink(itemFile(service, account));
  if (removed) return secret_status::success;
  return removed.error().code == ENOENT ? secret_status::itemNotFound : secret_status::ioFailure;
}

std::expected<std::vector<std::string>, std::int32_t> SecretStore::accounts(const std::string& service) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder_, error);
  if (error == std::errc::no_such_file_or_directory) return found;
  if (error) return std::unexpected(secret_status::ioFailure);
  const std::string prefix = hexText(service) + ".";
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Temporary files of an interrupted write start with a dot and are never items.
    if (!name.starts_with(prefix) || !name.ends_with(itemSuffix)) continue;
    const auto hexAccount = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - itemSuffix.size());
    if (auto account = fromHexText(hexAccount)) found.push_back(std::move(*account));
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::int32_t InMemorySecretItems::add(const std::string& service, const std::string& account,
                                      std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (failure_ != secret_status::success) return failure_;
  const auto [position, inserted] = items_.try_emplace({service, account}, data.begin(), data.end());
  if (!inserted) return secret_status::duplicateItem;
  ++writes_;
  return secret_status::success;
}

std::int32_t InMemorySecretItems::update(const std::string& service, const std::string& account,
                                         std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (failure_ != secret_status::success) return failure_;
  const auto position = items_.find({service, account});
  if (position == items_.end()) return secret_status::itemNotFound;
  position->second.assign(data.begin(), data.end());
  ++writes_;
  return secret_status::success;
}

SecretRead InMemorySecretItems::read(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  if (failure_ != secret_status::success) return {failure_, {}};
  const auto position = items_.find({service, account});
  if (position == items_.end()) return {secret_status::itemNotFound, {}};
  return {secret_status::success, qv::SecretBytes(std::span<const std::uint8_t>(position->second))};
}

std::int32_t InMemorySecretItems::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (failure_ != secret_status::success) return failure_;
  if (items_.erase({service, account}) == 0) return secret_status::itemNotFound;
  ++writes_;
  return secret_status::success;
}

std::expected<std::vector<std::string>, std::int32_t> InMemorySecretItems::accounts(const std::string& service) const {
  std::lock_guard lock(mutex_);
  if (failure_ != secret_status::success) return std::unexpected(failure_);
  std::vector<std::string> found;
  for (const auto& [key, data] : items_)
    if (key.first == service) found.push_back(key.second);
  return found;
}

void InMemorySecretItems::failWith(std::int32_t status) {
  std::lock_guard lock(mutex_);
  failure_ = status;
}

std::int64_t InMemorySecretItems::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace qv::platform
