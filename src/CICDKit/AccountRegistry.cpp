// The CI account registry and the account list's storages.
#include "CICDKit/AccountRegistry.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "Concurrency/BlockingIOExecutor.h"
#include "core/Coder.h"
#include "core/Text.h"
#include "platform/datafolder/DataFolder.h"

namespace qv::cicd {
namespace {

namespace failure = CICDAccountRegistryFailureCase;
using Failure = CICDAccountRegistryFailure;
using Accounts = std::vector<domain::CIAccount>;
using std::unexpected;

std::expected<Accounts, Failure> loadFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return Accounts{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return unexpected(failure::storage{"the accounts file cannot be read"});
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto accounts = qv::decodeText<Accounts>(text, qv::CodingContext::seconds());
  if (!accounts) return unexpected(failure::storage{accounts.error().path + ": " + accounts.error().message});
  return std::move(*accounts);
}

std::expected<void, Failure> saveFile(const std::filesystem::path& file, const Accounts& accounts) {
  if (const auto made = platform::ensurePrivateDirectory(file.parent_path()); !made)
    return unexpected(failure::storage{made.error().errorCode().message()});
  std::string text = "[";
  for (const auto& account : accounts) {
    if (text.size() > 1) text.push_back(',');
    text += storedAccountJson(account);
  }
  text.push_back(']');
  if (const auto written = platform::writeFileAtomically(file, text); !written)
    return unexpected(failure::storage{written.error().errorCode().message()});
  return {};
}

bool sameAccount(const domain::CIAccount& a, domain::CIProviderKind kind, const std::string& host,
                 const std::string& login) {
  return a.kind == kind && a.host() == host && a.login == login;
}

bool holds(const Accounts& accounts, const domain::CIAccountID& id) {
  return std::ranges::any_of(accounts, [&](const auto& account) { return account.id == id; });
}

}  // namespace

FileAccountStorage::FileAccountStorage(std::filesystem::path file,
                                       std::shared_ptr<concurrency::BlockingIOExecutor> executor)
    : file_(std::move(file)), executor_(std::move(executor)) {}

RegistryResult<Accounts> FileAccountStorage::load() {
  auto job = [file = file_] { return loadFile(file); };
  auto outcome = co_await executor_->run(std::move(job));
  if (!outcome) co_return unexpected(failure::storage{"cancelled"});
  co_return std::move(*outcome);
}

RegistryResult<void> FileAccountStorage::save(Accounts accounts) {
  auto job = [file = file_, accounts = std::move(accounts)] { return saveFile(file, accounts); };
  auto outcome = co_await executor_->run(std::move(job));
  if (!outcome) co_return unexpected(failure::storage{"cancelled"});
  co_return *outcome;
}

InMemoryAccountStorage::InMemoryAccountStorage(Accounts accounts) : accounts_(std::move(accounts)) {}

RegistryResult<Accounts> InMemoryAccountStorage::load() {
  std::unique_lock guard(lock_);
  Accounts copy = accounts_;
  guard.unlock();
  co_return copy;
}

RegistryResult<void> InMemoryAccountStorage::save(Accounts accounts) {
  {
    std::lock_guard guard(lock_);
    accounts_ = std::move(accounts);
  }
  co_return std::expected<void, Failure>{};
}

CICDAccountRegistry::CICDAccountRegistry(std::shared_ptr<CIAccountStorage> storage,
                                         std::shared_ptr<CITokenStore> tokens,
                                         std::shared_ptr<ProviderFactory> factory,
                                         std::shared_ptr<CISyncedAccounts> synced, SyncAllowed syncAllowed,
                                         NowFunction now, std::function<qv::Uuid()> makeID)
    : storage_(std::move(storage)),
      tokens_(std::move(tokens)),
      factory_(std::move(factory)),
      synced_(std::move(synced)),
      syncAllowed_(std::move(syncAllowed)),
      now_(std::move(now)),
      makeID_(std::move(makeID)) {}

concurrency::Async<bool> CICDAccountRegistry::isSyncEnabled() {
  co_return co_await sharing();
}

concurrency::Async<bool> CICDAccountRegistry::sharing() {
  if (!synced_) co_return false;
  co_return co_await syncAllowed_();
}

RegistryResult<Accounts> CICDAccountRegistry::list() {
  {
    std::lock_guard guard(lock_);
    if (cached_) co_return *cached_;
  }
  auto loaded = co_await storage_->load();
  if (!loaded) co_return unexpected(loaded.error());
  Accounts result = std::move(*loaded);
  if (synced_) {
    auto merged = co_await merge(std::move(result));
    if (!merged) co_return unexpected(merged.error());
    result = std::move(*merged);
  }
  std::lock_guard guard(lock_);
  cached_ = result;
  co_return result;
}

RegistryResult<Accounts> CICDAccountRegistry::merge(Accounts local) {
  const auto remote = co_await synced_->accounts();
  Accounts merged = local;
  for (const auto& account : remote) {
    if (holds(local, account.id)) continue;
    // Adopted only once its token can be read here as well.
    if (auto token = co_await tokens_->token(account.id)) merged.push_back(account);
  }
  if (merged.size() > local.size())
    if (auto saved = co_await storage_->save(merged); !saved) co_return unexpected(saved.error());
  if (!(co_await syncAllowed_())) co_return merged;
  for (const auto& account : merged) {
    if (holds(remote, account.id)) continue;
    auto token = co_await tokens_->token(account.id);
    if (!token) continue;
    (void)co_await tokens_->save(std::move(*token), account.id, true);
    (void)co_await synced_->save(account);
  }
  co_return merged;
}

RegistryResult<domain::CIAccount> CICDAccountRegistry::add(domain::CIProviderKind kind, std::string apiRoot,
                                                           qv::SecretBytes token, std::string login) {
  auto root = endpoints::apiRoot(kind, apiRoot);
  if (!root) co_return unexpected(failure::provider{root.error()});
  const domain::CIAccountID id{makeID_()};
  const domain::CIAccount provisional{id, kind, *root, qv::text::trimSpacesAndNewlines(login), "", now_()};
  const bool shared = co_await sharing();
  if (auto stored = co_await tokens_->save(std::move(token), id, shared); !stored)
    co_return unexpected(failure::tokens{stored.error()});
  // Held in a local: a temporary inside an await is destroyed twice by g++ 12.
  const auto provider = factory_->makeProvider(provisional);
  auto identity = co_await provider->identify();
  if (!identity) {
    (void)co_await tokens_->remove(id);
    co_return unexpected(failure::provider{identity.error()});
  }
  auto current = co_await list();
  if (!current) co_return unexpected(current.error());
  const auto existing = std::ranges::find_if(*current, [&](const auto& account) {
    return sameAccount(account, kind, provisional.host(), identity->login);
  });
  if (existing != current->end()) {
    (void)co_await tokens_->remove(id);
    co_return unexpected(failure::duplicate{existing->id});
  }
  const domain::CIAccount added{id, kind, *root, identity->login, identity->displayName, provisional.addedAt};
  current->push_back(added);
  if (auto saved = co_await storage_->save(*current); !saved) co_return unexpected(saved.error());
  {
    std::lock_guard guard(lock_);
    cached_ = *current;
  }
  if (shared && synced_) (void)co_await synced_->save(added);
  co_return added;
}

RegistryResult<void> CICDAccountRegistry::replaceToken(qv::SecretBytes token, domain::CIAccountID id) {
  auto current = co_await list();
  if (!current) co_return unexpected(current.error());
  const auto found = std::ranges::find(*current, id, &domain::CIAccount::id);
  if (found == current->end()) co_return unexpected(failure::unknownAccount{});
  const domain::CIAccount account = *found;
  auto previous = co_await tokens_->token(id);
  const bool shared = co_await sharing();
  if (auto stored = co_await tokens_->save(std::move(token), id, shared); !stored)
    co_return unexpected(failure::tokens{stored.error()});
  const auto provider = factory_->makeProvider(account);
  auto identity = co_await provider->identify();
  if (identity) {
    if (shared && synced_) (void)co_await synced_->save(account);
    co_return std::expected<void, Failure>{};
  }
  if (previous)
    (void)co_await tokens_->save(std::move(*previous), id, shared);
  else
    (void)co_await tokens_->remove(id);
  co_return unexpected(failure::provider{identity.error()});
}

RegistryResult<void> CICDAccountRegistry::remove(domain::CIAccountID id) {
  auto current = co_await list();
  if (!current) co_return unexpected(current.error());
  if (!holds(*current, id)) co_return unexpected(failure::unknownAccount{});
  std::erase_if(*current, [&](const auto& account) { return account.id == id; });
  if (auto saved = co_await storage_->save(std::move(*current)); !saved) co_return unexpected(saved.error());
  {
    std::lock_guard guard(lock_);
    cached_.reset();
  }
  if (auto removed = co_await tokens_->remove(id); !removed)
    co_return unexpected(failure::tokens{removed.error()});
  if (synced_) (void)co_await synced_->remove(id);
  co_return std::expected<void, Failure>{};
}

TokenResult<qv::SecretBytes> CICDAccountRegistry::token(domain::CIAccountID account) {
  co_return co_await tokens_->token(account);
}

std::shared_ptr<PipelineProvider> CICDAccountRegistry::provider(const domain::CIAccount& account) {
  return factory_->makeProvider(account);
}

std::shared_ptr<CodeReviewProvider> CICDAccountRegistry::reviewProvider(const domain::CIAccount& account) {
  return factory_->makeReviewProvider(account);
}

concurrency::Async<std::expected<Accounts, domain::CIProviderFailure>> CICDAccountRegistry::accounts() {
  auto listed = co_await list();
  if (listed) co_return std::move(*listed);
  if (const auto* provider = std::get_if<failure::provider>(&listed.error()))
    co_return unexpected(provider->failure);
  co_return unexpected(domain::CIProviderFailure{
      domain::CIProviderFailureCase::malformedResponse{"accounts list unreadable"}});
}

}  // namespace qv::cicd
