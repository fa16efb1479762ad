// The CI accounts devices entrusted to this computer for build watching, kept in "build-watch.json". Their
// tokens are never part of it: they live in the token store, keyed by the account id.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/CIPipeline.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::agent {

struct TrustedBuildAccount {
  // Chosen by the device; the token store keys the account's token by it.
  qv::Uuid accountID;
  domain::CIProviderKind kind = domain::CIProviderKind::githubActions;
  // An https address when the service wrote it.
  domain::Url apiRoot;
  // Empty when the device sent none.
  std::string login;
  // When the account was last entrusted.
  qv::Timestamp trustedAt{};

  // The account providers are built for: no display name, added when it was entrusted.
  domain::CIAccount account() const;

  friend bool operator==(const TrustedBuildAccount&, const TrustedBuildAccount&) = default;
};
QV_RECORD(TrustedBuildAccount, accountID, kind, apiRoot, login, trustedAt)

class BuildWatchStoring {
 public:
  virtual ~BuildWatchStoring() = default;
  // A missing, unreadable or damaged file gives no accounts.
  virtual concurrency::Async<std::vector<TrustedBuildAccount>> load() = 0;
  // False when the list could not be written; what was stored before stays.
  virtual concurrency::Async<bool> save(std::vector<TrustedBuildAccount> accounts) = 0;
};

// One compact JSON array in the list's order, dates as seconds since 1970, written whole and atomically
// (0600). A file that does not decode is moved to the first free ".damaged", ".damaged.2", … (so no earlier
// copy is replaced) and reported, and reads as no accounts.
class FileBuildWatchStorage final : public BuildWatchStoring {
 public:
  using DamagedReport = std::function<concurrency::Async<void>(std::filesystem::path file)>;

  FileBuildWatchStorage(std::filesystem::path location, std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                        DamagedReport report = nullptr);

  concurrency::Async<std::vector<TrustedBuildAccount>> load() override;
  concurrency::Async<bool> save(std::vector<TrustedBuildAccount> accounts) override;

 private:
  std::filesystem::path location_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  DamagedReport report_;
};

class InMemoryBuildWatchStorage final : public BuildWatchStoring {
 public:
  explicit InMemoryBuildWatchStorage(std::vector<TrustedBuildAccount> accounts = {});

  concurrency::Async<std::vector<TrustedBuildAccount>> load() override;
  concurrency::Async<bool> save(std::vector<TrustedBuildAccount> accounts) override;
  // A store that refuses every save from now on, as a full disk does.
  void refuseSaves(bool refuses);

 private:
  std::mutex mutex_;
  std::vector<TrustedBuildAccount> accounts_;
  bool refuses_ = false;
};

}  // namespace qv::agent
