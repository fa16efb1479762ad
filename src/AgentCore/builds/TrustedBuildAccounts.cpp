// Reading, setting aside and writing "build-watch.json".
#include "AgentCore/builds/TrustedBuildAccounts.h"

#include <cerrno>

#include "Concurrency/BlockingIOExecutor.h"
#include "core/Coder.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

using concurrency::Async;

namespace {

struct Loaded {
  std::vector<TrustedBuildAccount> accounts;
  bool setAside = false;
};

Loaded readAccounts(const std::filesystem::path& location) {
  const auto text = platform::posix::readWholeFile(location);
  if (!text) return {};
  auto decoded = qv::decodeText<std::vector<TrustedBuildAccount>>(*text, qv::CodingContext::seconds());
  if (decoded) return {std::move(*decoded), false};
  // Kept for the owner to look at; a failed move leaves the file where it is.
  return {{}, platform::setFileAside(location, ".damaged")};
}

bool writeAccounts(const std::filesystem::path& location, const std::vector<TrustedBuildAccount>& accounts) {
  const auto encoded = qv::encodeText(accounts, qv::CodingContext::seconds());
  if (!encoded) return false;
  // A folder that cannot be made shows in the write that follows.
  (void)platform::ensurePrivateDirectory(location.parent_path());
  return platform::writeFileAtomically(location, *encoded).has_value();
}

}  // namespace

domain::CIAccount TrustedBuildAccount::account() const {
  return domain::CIAccount{domain::CIAccountID{accountID}, kind, apiRoot, login, "", trustedAt};
}

FileBuildWatchStorage::FileBuildWatchStorage(std::filesystem::path location,
                                             std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                             DamagedReport report)
    : location_(std::move(location)), blocking_(std::move(blocking)), report_(std::move(report)) {}

Async<std::vector<TrustedBuildAccount>> FileBuildWatchStorage::load() {
  auto job = [location = location_] { return readAccounts(location); };
  auto read = co_await blocking_->run(std::move(job));
  if (!read) co_return std::vector<TrustedBuildAccount>{};
  if (read->setAside && report_) co_await report_(location_);
  co_return std::move(read->accounts);
}

Async<bool> FileBuildWatchStorage::save(std::vector<TrustedBuildAccount> accounts) {
  auto job = [location = location_, accounts = std::move(accounts)] { return writeAccounts(location, accounts); };
  auto written = co_await blocking_->run(std::move(job));
  co_return written && *written;
}

InMemoryBuildWatchStorage::InMemoryBuildWatchStorage(std::vector<TrustedBuildAccount> accounts)
    : accounts_(std::move(accounts)) {}

Async<std::vector<TrustedBuildAccount>> InMemoryBuildWatchStorage::load() {
  std::unique_lock lock(mutex_);
  auto copy = accounts_;
  lock.unlock();
  co_return copy;
}

Async<bool> InMemoryBuildWatchStorage::save(std::vector<TrustedBuildAccount> accounts) {
  std::unique_lock lock(mutex_);
  if (refuses_) co_return false;
  accounts_ = std::move(accounts);
  lock.unlock();
  co_return true;
}

void InMemoryBuildWatchStorage::refuseSaves(bool refuses) {
  std::lock_guard lock(mutex_);
  refuses_ = refuses;
}

}  // namespace qv::agent
