// The owner's CI accounts: added only once their token is proved, refused as duplicates, listed (merged with
// the synced copies), re-tokened and removed, kept consistent with the token store and the accounts file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CICDKit/ProviderFactory.h"
#include "CICDKit/SyncedAccounts.h"
#include "CICDKit/TokenStore.h"
#include "Concurrency/Async.h"
#include "domain/CIPipeline.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::cicd {

// The size limit of CI artifacts: 50 MiB.
inline constexpr std::int64_t maximumArtifactBytes = 52'428'800;

namespace CICDAccountRegistryFailureCase {
// The account repeats the one with this id (same kind, host and login).
struct duplicate {
  domain::CIAccountID existing;
  friend bool operator==(const duplicate&, const duplicate&) = default;
};
struct unknownAccount {
  friend bool operator==(const unknownAccount&, const unknownAccount&) = default;
};
// The accounts list could not be read or written; the words are the system's or the decoder's.
struct storage {
  std::string detail;
  friend bool operator==(const storage&, const storage&) = default;
};
struct tokens {
  TokenStoreFailure failure;
  friend bool operator==(const tokens&, const tokens&) = default;
};
struct provider {
  domain::CIProviderFailure failure;
  friend bool operator==(const provider&, const provider&) = default;
};
}  // namespace CICDAccountRegistryFailureCase

using CICDAccountRegistryFailure =
    std::variant<CICDAccountRegistryFailureCase::duplicate, CICDAccountRegistryFailureCase::unknownAccount,
                 CICDAccountRegistryFailureCase::storage, CICDAccountRegistryFailureCase::tokens,
                 CICDAccountRegistryFailureCase::provider>;

template <class T>
using RegistryResult = concurrency::Async<std::expected<T, CICDAccountRegistryFailure>>;

class CIAccountStorage {
 public:
  virtual ~CIAccountStorage() = default;
  virtual RegistryResult<std::vector<domain::CIAccount>> load() = 0;
  // Replaces the stored list.
  virtual RegistryResult<void> save(std::vector<domain::CIAccount> accounts) = 0;
};

// One JSON array file of accounts, sorted keys and seconds since 1970, written atomically (0600). A missing
// file is an empty list; a file that does not read fails and is never overwritten by a load.
class FileAccountStorage final : public CIAccountStorage {
 public:
  FileAccountStorage(std::filesystem::path file, std::shared_ptr<concurrency::BlockingIOExecutor> executor);
  RegistryResult<std::vector<domain::CIAccount>> load() override;
  RegistryResult<void> save(std::vector<domain::CIAccount> accounts) override;

 private:
  std::filesystem::path file_;
  std::shared_ptr<concurrency::BlockingIOExecutor> executor_;
};

class InMemoryAccountStorage final : public CIAccountStorage {
 public:
  explicit InMemoryAccountStorage(std::vector<domain::CIAccount> accounts = {});
  RegistryResult<std::vector<domain::CIAccount>> load() override;
  RegistryResult<void> save(std::vector<domain::CIAccount> accounts) override;

 private:
  std::mutex lock_;
  std::vector<domain::CIAccount> accounts_;
};

class CICDAccountRegistry final : public CodeReviewAccounts {
 public:
  using SyncAllowed = std::function<concurrency::Async<bool>()>;

  CICDAccountRegistry(std::shared_ptr<CIAccountStorage> storage, std::shared_ptr<CITokenStore> tokens,
                      std::shared_ptr<ProviderFactory> factory, std::shared_ptr<CISyncedAccounts> synced,
                      SyncAllowed syncAllowed, NowFunction now, std::function<qv::Uuid()> makeID);

  concurrency::Async<bool> isSyncEnabled();
  // Loaded once and merged with the synced copies whose token this computer can read; cached until a removal.
  RegistryResult<std::vector<domain::CIAccount>> list();
  // Stores the token, proves it with the provider's identify, refuses a duplicate, then saves the account
  // with the identity's login and display name.
  RegistryResult<domain::CIAccount> add(domain::CIProviderKind kind, std::string apiRoot,
                                        qv::SecretBytes token, std::string login);
  // A token the provider refuses is rolled back to the previous one (or removed when there was none).
  RegistryResult<void> replaceToken(qv::SecretBytes token, domain::CIAccountID account);
  RegistryResult<void> remove(domain::CIAccountID account);
  TokenResult<qv::SecretBytes> token(domain::CIAccountID account);
  std::shared_ptr<PipelineProvider> provider(const domain::CIAccount& account);

  concurrency::Async<std::expected<std::vector<domain::CIAccount>, domain::CIProviderFailure>> accounts()
      override;
  std::shared_ptr<CodeReviewProvider> reviewProvider(const domain::CIAccount& account) override;

 private:
  RegistryResult<std::vector<domain::CIAccount>> merge(std::vector<domain::CIAccount> local);
  concurrency::Async<bool> sharing();

  std::shared_ptr<CIAccountStorage> storage_;
  std::shared_ptr<CITokenStore> tokens_;
  std::shared_ptr<ProviderFactory> factory_;
  std::shared_ptr<CISyncedAccounts> synced_;
  SyncAllowed syncAllowed_;
  NowFunction now_;
  std::function<qv::Uuid()> makeID_;

  std::mutex lock_;
  std::optional<std::vector<domain::CIAccount>> cached_;
};

}  // namespace qv::cicd
