// Copies of the owner's CI account descriptors (never a token) kept where the owner's other devices could
// see them. This computer's secret store shares nothing between devices: it lists what this computer stored.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CICDKit/TokenStore.h"
#include "Concurrency/Async.h"
#include "domain/CIPipeline.h"

namespace qv::platform {
class SecretItems;
}
namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::cicd {

class CISyncedAccounts {
 public:
  virtual ~CISyncedAccounts() = default;
  // Oldest first; what cannot be read is left out.
  virtual concurrency::Async<std::vector<domain::CIAccount>> accounts() = 0;
  // Replaces what is stored for the account's id.
  virtual TokenResult<void> save(domain::CIAccount account) = 0;
  // An id with nothing stored is no failure.
  virtual TokenResult<void> remove(domain::CIAccountID account) = 0;
};

// One secret item per account under the host's service, named by the id's upper-case UUID and holding the
// account as JSON with sorted keys and seconds since 1970. A save is one atomic replace.
class SecretSyncedAccounts final : public CISyncedAccounts {
 public:
  SecretSyncedAccounts(std::shared_ptr<platform::SecretItems> items, std::string service,
                       std::shared_ptr<concurrency::BlockingIOExecutor> executor);

  concurrency::Async<std::vector<domain::CIAccount>> accounts() override;
  TokenResult<void> save(domain::CIAccount account) override;
  TokenResult<void> remove(domain::CIAccountID account) override;

 private:
  std::shared_ptr<platform::SecretItems> items_;
  std::string service_;
  std::shared_ptr<concurrency::BlockingIOExecutor> executor_;
};

class InMemorySyncedAccounts final : public CISyncedAccounts {
 public:
  // The ids must be distinct; of repeated ids the last account stays.
  explicit InMemorySyncedAccounts(const std::vector<domain::CIAccount>& accounts = {});

  concurrency::Async<std::vector<domain::CIAccount>> accounts() override;
  TokenResult<void> save(domain::CIAccount account) override;
  TokenResult<void> remove(domain::CIAccountID account) override;

 private:
  std::mutex lock_;
  std::unordered_map<domain::CIAccountID, domain::CIAccount> accounts_;
};

// The JSON of an account as the account stores write it: sorted keys, dates as seconds since 1970.
std::string storedAccountJson(const domain::CIAccount& account);

}  // namespace qv::cicd
