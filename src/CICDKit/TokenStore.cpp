// CI token stores on the secret store and in memory, and the file of owed revocations.
#include "CICDKit/TokenStore.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "Concurrency/BlockingIOExecutor.h"
#include "core/Coder.h"
#include "core/Text.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/secrets/SecretStore.h"

namespace qv::cicd {
namespace {

namespace tokenFailure = TokenStoreFailureCase;
namespace status = platform::secret_status;

using TokenRead = std::expected<qv::SecretBytes, TokenStoreFailure>;
using Done = std::expected<void, TokenStoreFailure>;

TokenRead readToken(const platform::SecretItems& items, const std::string& service, const std::string& name) {
  auto read = items.read(service, name);
  if (read.status == status::itemNotFound) return std::unexpected(tokenFailure::tokenMissing{});
  if (read.status != status::success) return std::unexpected(tokenFailure::keychainFailure{read.status});
  const auto bytes = read.data.reveal();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (bytes.empty() || !qv::text::isValidUtf8(text)) return std::unexpected(tokenFailure::malformedRecord{});
  return std::move(read.data);
}

Done saveToken(platform::SecretItems& items, const std::string& service, const std::string& name,
               const qv::SecretBytes& token) {
  const auto result = platform::addOrUpdate(items, service, name, token.reveal());
  if (result != status::success) return std::unexpected(tokenFailure::keychainFailure{result});
  return {};
}

Done removeToken(platform::SecretItems& items, const std::string& service, const std::string& name) {
  const auto result = items.remove(service, name);
  if (result != status::success && result != status::itemNotFound)
    return std::unexpected(tokenFailure::keychainFailure{result});
  return {};
}

// The executor refuses work only when cancelled, which these calls never ask for.
TokenStoreFailure refused() {
  return tokenFailure::keychainFailure{status::ioFailure};
}

std::string textOf(const qv::SecretBytes& secret) {
  const auto bytes = secret.reveal();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string tokenItemName(const domain::CIAccountID& account) {
  return account.rawValue.text();
}

SecretTokenStore::SecretTokenStore(std::shared_ptr<platform::SecretItems> items, std::string service,
                                   std::shared_ptr<concurrency::BlockingIOExecutor> executor)
    : items_(std::move(items)), service_(std::move(service)), executor_(std::move(executor)) {}

TokenResult<qv::SecretBytes> SecretTokenStore::token(domain::CIAccountID account) {
  auto job = [items = items_, service = service_, name = tokenItemName(account)] {
    return readToken(*items, service, name);
  };
  auto outcome = co_await executor_->run(std::move(job));
  if (!outcome) co_return std::unexpected(refused());
  co_return std::move(*outcome);
}

TokenResult<void> SecretTokenStore::save(qv::SecretBytes token, domain::CIAccountID account, bool) {
  auto job = [items = items_, service = service_, name = tokenItemName(account), token = std::move(token)] {
    return saveToken(*items, service, name, token);
  };
  auto outcome = co_await executor_->run(std::move(job));
  if (!outcome) co_return std::unexpected(refused());
  co_return *outcome;
}

TokenResult<void> SecretTokenStore::remove(domain::CIAccountID account) {
  auto job = [items = items_, service = service_, name = tokenItemName(account)] {
    return removeToken(*items, service, name);
  };
  auto outcome = co_await executor_->run(std::move(job));
  if (!outcome) co_return std::unexpected(refused());
  co_return *outcome;
}

InMemoryTokenStore::InMemoryTokenStore(std::unordered_map<domain::CIAccountID, std::string> tokens)
    : tokens_(std::move(tokens)) {}

TokenResult<qv::SecretBytes> InMemoryTokenStore::token(domain::CIAccountID account) {
  std::unique_lock guard(lock_);
  const auto found = tokens_.find(account);
  if (found == tokens_.end()) co_return std::unexpected(tokenFailure::tokenMissing{});
  auto token = qv::SecretBytes::fromText(found->second);
  guard.unlock();
  co_return token;
}

TokenResult<void> InMemoryTokenStore::save(qv::SecretBytes token, domain::CIAccountID account,
                                           bool synchronizable) {
  {
    std::lock_guard guard(lock_);
    tokens_.insert_or_assign(account, textOf(token));
    if (synchronizable)
      synchronized_.insert(account);
    else
      synchronized_.erase(account);
  }
  co_return Done{};
}

TokenResult<void> InMemoryTokenStore::remove(domain::CIAccountID account) {
  {
    std::lock_guard guard(lock_);
    tokens_.erase(account);
    synchronized_.erase(account);
  }
  co_return Done{};
}

std::unordered_set<domain::CIAccountID> InMemoryTokenStore::synchronized() const {
  std::lock_guard guard(lock_);
  return synchronized_;
}

PendingRevocations::PendingRevocations(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

std::unordered_set<domain::CIAccountID>& PendingRevocations::loaded() {
  if (cached_) return *cached_;
  cached_.emplace();
  if (!file_) return *cached_;
  std::ifstream in(*file_, std::ios::binary);
  if (!in) return *cached_;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto ids = qv::decodeText<std::vector<qv::Uuid>>(text);
  if (ids)
    for (const auto& id : *ids) cached_->insert(domain::CIAccountID{id});
  return *cached_;
}

std::unordered_set<domain::CIAccountID> PendingRevocations::load() {
  std::lock_guard guard(lock_);
  return loaded();
}

std::unordered_set<domain::CIAccountID> PendingRevocations::pending(
    const std::unordered_set<domain::CIAccountID>& among) {
  std::lock_guard guard(lock_);
  std::unordered_set<domain::CIAccountID> found;
  for (const auto& id : loaded())
    if (among.contains(id)) found.insert(id);
  return found;
}

void PendingRevocations::add(const domain::CIAccountID& account) {
  std::lock_guard guard(lock_);
  if (loaded().contains(account)) return;
  auto grown = loaded();
  grown.insert(account);
  store(std::move(grown));
}

void PendingRevocations::save(std::unordered_set<domain::CIAccountID> accounts) {
  std::lock_guard guard(lock_);
  store(std::move(accounts));
}

void PendingRevocations::store(std::unordered_set<domain::CIAccountID> accounts) {
  std::vector<std::string> texts;
  for (const auto& id : accounts) texts.push_back(id.rawValue.text());
  cached_ = std::move(accounts);
  if (!file_) return;
  std::ranges::sort(texts);
  const auto encoded = qv::encodeText(texts);
  if (!encoded) return;
  (void)platform::ensurePrivateDirectory(file_->parent_path());
  (void)platform::writeFileAtomically(*file_, *encoded);
}

}  // namespace qv::cicd
