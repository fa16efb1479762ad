// Synced account copies on the secret store and in memory.
#include "CICDKit/SyncedAccounts.h"

#include <algorithm>

#include "Concurrency/BlockingIOExecutor.h"
#include "core/Coder.h"
#include "platform/secrets/SecretStore.h"

namespace qv::cicd {
namespace {

namespace status = platform::secret_status;
using Done = std::expected<void, TokenStoreFailure>;

void sortByAddedAt(std::vector<domain::CIAccount>& accounts) {
  std::ranges::stable_sort(accounts, {}, &domain::CIAccount::addedAt);
}

std::vector<domain::CIAccount> listAccounts(const platform::SecretItems& items, const std::string& service) {
  std::vector<domain::CIAccount> accounts;
  const auto names = items.accounts(service);
  if (!names) return accounts;
  for (const auto& name : *names) {
    const auto read = items.read(service, name);
    if (read.status != status::success) continue;
    const auto bytes = read.data.reveal();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto account = qv::decodeText<domain::CIAccount>(text, qv::CodingContext::seconds()))
      accounts.push_back(std::move(*account));
  }
  sortByAddedAt(accounts);
  return accounts;
}

Done saveAccount(platform::SecretItems& items, const std::string& service, const domain::CIAccount& account) {
  const auto json = qv::Bytes::fromText(storedAccountJson(account));
  const auto result = platform::addOrUpdate(items, service, tokenItemName(account.id), json.span());
  if (result != status::success) return std::unexpected(TokenStoreFailureCase::keychainFailure{result});
  return {};
}

Done removeAccount(platform::SecretItems& items, const std::string& service, const std::string& name) {
  const auto result = items.remove(service, name);
  if (result != status::success && result != status::itemNotFound)
    return std::unexpected(TokenStoreFailureCase::keychainFailure{result});
  return {};
}

}  // namespace

std::string storedAccountJson(const domain::CIAccount& account) {
  const auto ordered = qv::encode(account, qv::CodingContext::seconds()).value();
  // nlohmann's plain json keeps object members in key order.
  return nlohmann::json::parse(ordered.dump()).dump();
}

SecretSyncedAccounts::SecretSyncedAccounts(std::shared_ptr<platform::SecretItems> items, std::string service,
                                           std::shared_ptr<concurrency::BlockingIOExecutor> executor)
    : items_(std::move(items)), service_(std::move(service)), executor_(std::move(executor)) {}

concurrency::Async<std::vector<domain::CIAccount>> SecretSyncedAccounts::accounts() {
  auto job = [items = items_, service = service_] { return listAccounts(*items, service); };
  auto outcome = co_await executor_->run(std::move(job));
  if (!outcome) co_return std::vector<domain::CIAccount>{};
  co_return std::move(*outcome);
}

TokenResult<void> SecretSyncedAccounts::save(domain::CIAccount account) {
  auto job = [items = items_, service = service_, account = std::move(account)] {
    return saveAccount(*items, service, account);
  };
  auto outcome = co_await executor_->run(std::move(job));
  if (!outcome) co_return std::unexpected(TokenStoreFailureCase::keychainFailure{status::ioFailure});
  co_return *outcome;
}

TokenResult<void> SecretSyncedAccounts::remove(domain::CIAccountID account) {
  auto job = [items = items_, service = service_, name = tokenItemName(account)] {
    return removeAccount(*items, service, name);
  };
  auto outcome = co_await executor_->run(std::move(job));
  if (!outcome) co_return std::unexpected(TokenStoreFailureCase::keychainFailure{status::ioFailure});
  co_return *outcome;
}

InMemorySyncedAccounts::InMemorySyncedAccounts(const std::vector<domain::CIAccount>& accounts) {
  for (const auto& account : accounts) accounts_.insert_or_assign(account.id, account);
}

concurrency::Async<std::vector<domain::CIAccount>> InMemorySyncedAccounts::accounts() {
  std::vector<domain::CIAccount> list;
  {
    std::lock_guard guard(lock_);
    for (const auto& [id, account] : accounts_) list.push_back(account);
  }
  sortByAddedAt(list);
  co_return list;
}

TokenResult<void> InMemorySyncedAccounts::save(domain::CIAccount account) {
  {
    std::lock_guard guard(lock_);
    const auto id = account.id;
    accounts_.insert_or_assign(id, std::move(account));
  }
  co_return Done{};
}

TokenResult<void> InMemorySyncedAccounts::remove(domain::CIAccountID account) {
  {
    std::lock_guard guard(lock_);
    accounts_.erase(account);
  }
  co_return Done{};
}

}  // namespace qv::cicd
