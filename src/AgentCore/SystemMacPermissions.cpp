// Probing local network access with a browse bounded in time, and folder access with a listing.
#include "AgentCore/SystemMacPermissions.h"

#include <dirent.h>

#include <asio/steady_timer.hpp>

#include <cerrno>
#include <mutex>
#include <optional>

namespace qv::agent {

using concurrency::Async;

SystemMacPermissions::SystemMacPermissions(std::shared_ptr<LocalServiceBrowsing> browser,
                                           std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                           std::string serviceType, platform::EnvironmentReading environment,
                                           std::chrono::milliseconds browseLimit)
    : browser_(std::move(browser)),
      blocking_(std::move(blocking)),
      serviceType_(std::move(serviceType)),
      environment_(std::move(environment)),
      browseLimit_(browseLimit) {
  QV_PRECONDITION(blocking_);
}

Async<MacPermissionStatus> SystemMacPermissions::status(MacPermission permission) {
  switch (permission) {
    case MacPermission::localNetwork: co_return co_await localNetwork();
    case MacPermission::documents:
    case MacPermission::desktop:
    case MacPermission::downloads: co_return co_await folderStatus(permission);
    case MacPermission::fullDiskAccess: co_return MacPermissionStatus::granted;
  }
  co_return MacPermissionStatus::unknown;
}

Async<void> SystemMacPermissions::request(MacPermission permission) {
  if (permission == MacPermission::documents || permission == MacPermission::desktop ||
      permission == MacPermission::downloads)
    co_await folderStatus(permission);
}

Async<void> SystemMacPermissions::openSettings(MacPermission) { co_return; }

Async<MacPermissionStatus> SystemMacPermissions::folderStatus(MacPermission permission) {
  auto folder = permissionFolder(permission, environment_);
  if (!folder) co_return MacPermissionStatus::unknown;
  auto list = [path = *folder]() {
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) {
      return errno == ENOENT || errno == ENOTDIR ? MacPermissionStatus::unknown : MacPermissionStatus::denied;
    }
    // Reading the first entry is what a listing needs; a folder that opens but cannot be read is denied.
    errno = 0;
    const bool readable = ::readdir(directory) != nullptr || errno == 0;
    ::closedir(directory);
    return readable ? MacPermissionStatus::granted : MacPermissionStatus::denied;
  };
  auto listed = co_await blocking_->run(std::move(list));
  co_return listed.value_or(MacPermissionStatus::unknown);
}

namespace {

// The probe's caller, resumed exactly once by whichever of the browse and the timer reports first.
struct OutcomeBox : std::enable_shared_from_this<OutcomeBox> {
  explicit OutcomeBox(concurrency::Executor executor) : executor(executor), timer(executor) {}

  concurrency::Executor executor;
  // Touched only on the executor.
  asio::steady_timer timer;
  std::mutex mutex;
  std::optional<concurrency::Waiter<MacPermissionStatus>> waiter;
  std::unique_ptr<BrowseSession> session;
  bool resolved = false;

  void resolve(MacPermissionStatus status) {
    std::optional<concurrency::Waiter<MacPermissionStatus>> taken;
    std::unique_ptr<BrowseSession> stopping;
    {
      std::lock_guard lock(mutex);
      if (resolved) return;
      resolved = true;
      taken = std::exchange(waiter, std::nullopt);
      stopping = std::move(session);
    }
    // The browse is stopped outside the lock: its teardown may wait for a report in flight.
    stopping.reset();
    asio::post(executor, [self = shared_from_this()] { self->timer.cancel(); });
    if (taken) taken->resume(status);
  }
};

}  // namespace

Async<MacPermissionStatus> SystemMacPermissions::localNetwork() {
  if (!browser_) co_return MacPermissionStatus::unknown;
  auto executor = co_await asio::this_coro::executor;
  // The box, which holds the waiting caller, belongs to the pending time limit alone: an event loop
  // that ends before the limit passes drops the box with it, and the caller's frame with the box. Held
  // from the frame as well, the two would keep each other for good.
  auto start = [this, owned = std::make_shared<OutcomeBox>(executor)](concurrency::Waiter<MacPermissionStatus> waiter) mutable {
    auto box = std::move(owned);
    {
      // The caller is stored before anything that can resolve it starts.
      std::lock_guard lock(box->mutex);
      box->waiter = std::move(waiter);
    }
    box->timer.expires_after(browseLimit_);
    box->timer.async_wait([box](const std::error_code& error) {
      if (!error) box->resolve(MacPermissionStatus::unknown);
    });
    auto session = browser_->browse(serviceType_, [weak = std::weak_ptr(box)](BrowseEvent event) {
      auto held = weak.lock();
      if (!held) return;
      switch (event) {
        case BrowseEvent::found: held->resolve(MacPermissionStatus::granted); break;
        case BrowseEvent::policyDenied: held->resolve(MacPermissionStatus::denied); break;
        case BrowseEvent::failed: held->resolve(MacPermissionStatus::unknown); break;
      }
    });
    std::unique_lock lock(box->mutex);
    // A browse that reported while starting is already over.
    if (!box->resolved) box->session = std::move(session);
    lock.unlock();
  };
  auto status = co_await concurrency::suspend<MacPermissionStatus>(executor, std::move(start));
  co_return status;
}

}  // namespace qv::agent
