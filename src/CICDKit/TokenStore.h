// CI tokens, kept apart from the account records and keyed by account id: read through a token source,
// stored and deleted through a token store.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "core/Variant.h"
#include "domain/CIRunAddress.h"

namespace qv::platform {
class SecretItems;
}
namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::cicd {

namespace TokenStoreFailureCase {
// Any status of the secret store other than success and, where absence is expected, item-not-found.
struct keychainFailure {
  std::int32_t status = 0;
  friend bool operator==(const keychainFailure&, const keychainFailure&) = default;
};
struct tokenMissing {
  friend bool operator==(const tokenMissing&, const tokenMissing&) = default;
};
// The item holds no data, or data that is not UTF-8.
struct malformedRecord {
  friend bool operator==(const malformedRecord&, const malformedRecord&) = default;
};
}  // namespace TokenStoreFailureCase

using TokenStoreFailure =
    std::variant<TokenStoreFailureCase::keychainFailure, TokenStoreFailureCase::tokenMissing,
                 TokenStoreFailureCase::malformedRecord>;

template <class T>
using TokenResult = concurrency::Async<std::expected<T, TokenStoreFailure>>;

// The secret-store account name of an id: the UUID's 36 upper-case characters.
std::string tokenItemName(const domain::CIAccountID& account);

class CITokenSource {
 public:
  virtual ~CITokenSource() = default;
  virtual TokenResult<qv::SecretBytes> token(domain::CIAccountID account) = 0;
};

class CITokenStore : public CITokenSource {
 public:
  // Replaces whatever is stored for the id. `synchronizable` is kept by stores that can share tokens
  // between devices; this computer's secret store shares nothing.
  virtual TokenResult<void> save(qv::SecretBytes token, domain::CIAccountID account,
                                 bool synchronizable = false) = 0;
  // Removes the id's token; an id without one is no failure.
  virtual TokenResult<void> remove(domain::CIAccountID account) = 0;
};

// Tokens as items of the secret store, one per account id under one service. A save is one atomic
// replace: a crash or a failure leaves the old token or the new one, never none.
class SecretTokenStore final : public CITokenStore {
 public:
  // The service of the agent's CI tokens.
  static constexpr std::string_view agentService = "com.korvell.quorvantel.agent.cicd.tokens";

  SecretTokenStore(std::shared_ptr<platform::SecretItems> items, std::string service,
                   std::shared_ptr<concurrency::BlockingIOExecutor> executor);

  TokenResult<qv::SecretBytes> token(domain::CIAccountID account) override;
  TokenResult<void> save(qv::SecretBytes token, domain::CIAccountID account,
                         bool synchronizable = false) override;
  TokenResult<void> remove(domain::CIAccountID account) override;

 private:
  std::shared_ptr<platform::SecretItems> items_;
  std::string service_;
  std::shared_ptr<concurrency::BlockingIOExecutor> executor_;
};

// Tokens in memory, for tests and hosts without a secret store.
class InMemoryTokenStore final : public CITokenStore {
 public:
  explicit InMemoryTokenStore(std::unordered_map<domain::CIAccountID, std::string> tokens = {});

  TokenResult<qv::SecretBytes> token(domain::CIAccountID account) override;
  TokenResult<void> save(qv::SecretBytes token, domain::CIAccountID account,
                         bool synchronizable = false) override;
  TokenResult<void> remove(domain::CIAccountID account) override;
  // The ids whose token was last stored as synchronizable.
  std::unordered_set<domain::CIAccountID> synchronized() const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<domain::CIAccountID, std::string> tokens_;
  std::unordered_set<domain::CIAccountID> synchronized_;
};

// Account ids whose revocation is still owed, in a JSON file of sorted UUID texts (or in memory only
// without a file). Blocking: call it from blocking work. Read once, then only written; a file that cannot
// be read counts as empty, and a write that fails leaves the set in memory as given.
class PendingRevocations {
 public:
  explicit PendingRevocations(std::optional<std::filesystem::path> file);

  void add(const domain::CIAccountID& account);
  std::unordered_set<domain::CIAccountID> pending(const std::unordered_set<domain::CIAccountID>& among);
  std::unordered_set<domain::CIAccountID> load();
  void save(std::unordered_set<domain::CIAccountID> accounts);

 private:
  // Both with the lock held.
  std::unordered_set<domain::CIAccountID>& loaded();
  void store(std::unordered_set<domain::CIAccountID> accounts);

  std::mutex lock_;
  std::optional<std::filesystem::path> file_;
  std::optional<std::unordered_set<domain::CIAccountID>> cached_;
};

}  // namespace qv::cicd
