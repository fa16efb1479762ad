// sd-bus on a thread of its own, woken by an eventfd for work handed to it from other threads.
#include "platform/power/LogindClient.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/posix/SystemCalls.h"

namespace qv::platform {

InhibitorLock& InhibitorLock::operator=(InhibitorLock&& other) noexcept {
  if (this != &other) {
    auto taken = other.take();
    std::lock_guard lock(mutex_);
    descriptor_ = std::move(taken);
  }
  return *this;
}

bool InhibitorLock::isHeld() const {
  std::lock_guard lock(mutex_);
  return descriptor_.isOpen();
}

void InhibitorLock::release() { take().reset(); }

posix::UniqueFd InhibitorLock::take() {
  std::lock_guard lock(mutex_);
  return std::move(descriptor_);
}

namespace {

constexpr const char* logindName = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";

}  // namespace

struct LogindClient::State {
  sd_bus* bus = nullptr;
  posix::UniqueFd wake;
  std::thread thread;
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::deque<std::function<void()>> jobs;  // under mutex

  // Touched only on the bus thread.
  std::map<std::uint64_t, std::pair<sd_bus_slot*, std::unique_ptr<SleepHandler>>> subscriptions;
  std::uint64_t nextSubscription = 0;

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written =
        posix::write(wake.get(), std::span(reinterpret_cast<const std::uint8_t*>(&one), sizeof one));
  }

  void run() {
    while (!stopping.load()) {
      std::deque<std::function<void()>> pending;
      {
        std::lock_guard lock(mutex);
        pending.swap(jobs);
      }
      for (auto& job : pending) job();
      int processed = 0;
      while ((processed = sd_bus_process(bus, nullptr)) > 0) {
        if (stopping.load()) return;
      }
      if (processed < 0) {
        // The bus is gone; nothing more will arrive.
        break;
      }
      pollfd descriptors[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                               {wake.get(), POLLIN, 0}};
      int milliseconds = -1;
      std::uint64_t deadline = 0;
      if (sd_bus_get_timeout(bus, &deadline) > 0 && deadline != UINT64_MAX) {
        // The deadline is on the monotonic clock, in microseconds, as steady_clock is.
        const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                        std::chrono::steady_clock::now().time_since_epoch())
                                                        .count());
        milliseconds = deadline > now ? static_cast<int>((deadline - now + 999) / 1000) : 0;
      }
      if (auto ready = posix::poll(descriptors, milliseconds); !ready && ready.error().code != EINTR) break;
      if (descriptors[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto drained =
            posix::read(wake.get(), std::span(reinterpret_cast<std::uint8_t*>(&count), sizeof count));
      }
    }
  }

  ~State() {
    for (auto& [id, subscription] : subscriptions) sd_bus_slot_unref(subscription.first);
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

std::shared_ptr<LogindClient> LogindClient::connect(std::optional<std::string> address) {
  sd_bus* bus = nullptr;
  if (address) {
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return nullptr;
    }
  } else if (sd_bus_open_system(&bus) < 0) {
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, 2'000'000);
  // Without an owner of logind's name there is nobody to hold locks for us or to announce sleep.
  sd_bus_message* reply = nullptr;
  int owned = 0;
  const int asked = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner", nullptr, &reply, "s", logindName);
  if (asked < 0 || sd_bus_message_read(reply, "b", &owned) < 0 || !owned) {
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  sd_bus_message_unref(reply);
  return concurrency::makeActor<LogindClient>(bus);
}

LogindClient::LogindClient(concurrency::Badge<LogindClient>, void* bus) : state_(std::make_shared<State>()) {
  state_->bus = static_cast<sd_bus*>(bus);
  // Without a wake descriptor the thread still runs the bus; work handed to it waits for bus traffic.
  if (auto wake = posix::eventFd(0, EFD_NONBLOCK)) state_->wake = std::move(*wake);
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

LogindClient::~LogindClient() {
  state_->stopping.store(true);
  state_->post([] {});
  if (state_->thread.joinable()) state_->thread.join();
}

namespace {

struct InhibitCall {
  LogindClient::InhibitDone done;
};

int inhibitAnswered(sd_bus_message* reply, void* userdata, sd_bus_error* error) {
  std::unique_ptr<InhibitCall> call(static_cast<InhibitCall*>(userdata));
  if (sd_bus_error_is_set(error) || sd_bus_message_is_method_error(reply, nullptr)) {
    call->done(std::unexpected(LogindFailure{"Inhibit", -sd_bus_message_get_errno(reply)}));
    return 0;
  }
  int descriptor = -1;
  if (const int read = sd_bus_message_read(reply, "h", &descriptor); read < 0) {
    call->done(std::unexpected(LogindFailure{"Inhibit", read}));
    return 0;
  }
  // The message owns its descriptor; the lock needs one of its own.
  auto own = posix::duplicate(descriptor);
  if (!own) {
    call->done(std::unexpected(LogindFailure{"Inhibit", -own.error().code}));
    return 0;
  }
  call->done(InhibitorLock(std::move(*own)));
  return 0;
}

int prepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
  int goingToSleep = 0;
  if (sd_bus_message_read(message, "b", &goingToSleep) < 0) return 0;
  (*static_cast<LogindClient::SleepHandler*>(userdata))(goingToSleep != 0);
  return 0;
}

}  // namespace

void LogindClient::inhibit(std::string what, std::string who, std::string why, std::string mode, InhibitDone done) {
  state_->post([state = state_.get(), what = std::move(what), who = std::move(who), why = std::move(why),
                mode = std::move(mode), done = std::move(done)]() mutable {
    auto call = std::make_unique<InhibitCall>(InhibitCall{std::move(done)});
    const int sent = sd_bus_call_method_async(state->bus, nullptr, logindName, logindPath, managerInterface, "Inhibit",
                                              inhibitAnswered, call.get(), "ssss", what.c_str(), who.c_str(),
                                              why.c_str(), mode.c_str());
    if (sent < 0) {
      call->done(std::unexpected(LogindFailure{"Inhibit", sent}));
      return;
    }
    call.release();
  });
}

std::uint64_t LogindClient::subscribePrepareForSleep(SleepHandler handler) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextSubscription++;
  }
  state_->post([state = state_.get(), id, handler = std::move(handler)]() mutable {
    auto owned = std::make_unique<SleepHandler>(std::move(handler));
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(state->bus, &slot, logindName, logindPath, managerInterface, "PrepareForSleep",
                            prepareForSleep, owned.get()) < 0)
      return;
    state->subscriptions.emplace(id, std::make_pair(slot, std::move(owned)));
  });
  return id;
}

void LogindClient::afterPendingWork(std::function<void()> done) { state_->post(std::move(done)); }

void LogindClient::unsubscribe(std::uint64_t subscription) {
  state_->post([state = state_.get(), subscription] {
    auto found = state->subscriptions.find(subscription);
    if (found == state->subscriptions.end()) return;
    sd_bus_slot_unref(found->second.first);
    state->subscriptions.erase(found);
  });
}

}  // namespace qv::platform
