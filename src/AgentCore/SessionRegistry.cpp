// Registrations, bounded event deliveries, revocation farewells and closing.
#include "AgentCore/SessionRegistry.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "AgentCore/SessionFrames.h"
#include "Concurrency/Sleep.h"
#include "Concurrency/TaskHandle.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {

using concurrency::Async;

std::shared_ptr<SessionRegistry> SessionRegistry::make(const concurrency::Executor& executor,
                                                       std::chrono::steady_clock::duration grace) {
  return concurrency::makeActor<SessionRegistry>(executor, grace);
}

SessionRegistry::SessionRegistry(concurrency::Badge<SessionRegistry>, const concurrency::Executor& executor,
                                 std::chrono::steady_clock::duration grace)
    : Actor(executor), grace_(grace) {}

Async<SessionRegistry::Token> SessionRegistry::registerSession(std::shared_ptr<ClientSession> session,
                                                               std::shared_ptr<transport::Link> link,
                                                               std::shared_ptr<transport::Channel> control,
                                                               std::shared_ptr<SessionGreeting> greeting) {
  return onStrand(&SessionRegistry::registerOnStrand, std::move(session), std::move(link), std::move(control),
                  std::move(greeting));
}
Async<SessionRegistry::Token> SessionRegistry::registerConnection(std::shared_ptr<ClientSession> session,
                                                                  std::shared_ptr<transport::Link> link) {
  return onStrand(&SessionRegistry::registerOnStrand, std::move(session), std::move(link),
                  std::shared_ptr<transport::Channel>(), std::shared_ptr<SessionGreeting>());
}
Async<void> SessionRegistry::unregister(Token token) { return onStrand(&SessionRegistry::unregisterOnStrand, token); }
Async<std::int64_t> SessionRegistry::count() { return onStrand(&SessionRegistry::countOnStrand); }
Async<std::int64_t> SessionRegistry::deviceCount() { return onStrand(&SessionRegistry::deviceCountOnStrand); }
Async<std::int64_t> SessionRegistry::sessionCount(domain::DeviceID device) {
  return onStrand(&SessionRegistry::sessionCountOnStrand, std::move(device));
}

SessionRegistry::Token SessionRegistry::registerOnStrand(std::shared_ptr<ClientSession> session,
                                                         std::shared_ptr<transport::Link> link,
                                                         std::shared_ptr<transport::Channel> control,
                                                         std::shared_ptr<SessionGreeting> greeting) {
  const Token token{qv::Uuid::random()};
  auto device = session->device();
  entries_.emplace(token, Entry{std::move(device), std::move(session), std::move(link), std::move(control),
                                std::move(greeting)});
  return token;
}

std::vector<SessionRegistry::Entry> SessionRegistry::entriesOnStrand() const {
  std::vector<Entry> entries;
  for (const auto& [token, entry] : entries_)
    if (entry.control) entries.push_back(entry);
  return entries;
}

std::vector<SessionRegistry::Entry> SessionRegistry::takeEntries(std::optional<domain::DeviceID> device) {
  std::vector<Entry> taken;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (device && it->second.device != *device) {
      ++it;
      continue;
    }
    taken.push_back(std::move(it->second));
    it = entries_.erase(it);
  }
  return taken;
}

std::int64_t SessionRegistry::countOnStrand() const {
  return static_cast<std::int64_t>(
      std::ranges::count_if(entries_, [](const auto& entry) { return entry.second.control != nullptr; }));
}

std::int64_t SessionRegistry::deviceCountOnStrand() const {
  std::set<std::string> devices;
  for (const auto& [token, entry] : entries_)
    if (entry.control) devices.insert(entry.device.rawValue);
  return static_cast<std::int64_t>(devices.size());
}

std::int64_t SessionRegistry::sessionCountOnStrand(domain::DeviceID device) const {
  std::int64_t sessions = 0;
  for (const auto& [token, entry] : entries_) sessions += entry.control && entry.device == device ? 1 : 0;
  return sessions;
}

namespace {

// Counts the deliveries still running and resumes the caller when none is left.
struct Deliveries {
  std::mutex mutex;
  std::size_t remaining = 0;
  std::optional<concurrency::Waiter<>> waiter;

  void finishOne() {
    std::optional<concurrency::Waiter<>> done;
    {
      std::lock_guard lock(mutex);
      if (--remaining == 0) done = std::exchange(waiter, std::nullopt);
    }
    if (done) done->resume();
  }
};

// One channel's delivery ends at the first of its send and its grace.
struct OneDelivery {
  std::shared_ptr<Deliveries> all;
  std::atomic<bool> over{false};
  void finish() {
    if (!over.exchange(true)) all->finishOne();
  }
};

}  // namespace

Async<void> SessionRegistry::deliver(std::vector<std::shared_ptr<transport::Channel>> channels, wire::Frame frame) {
  if (channels.empty()) co_return;
  auto all = std::make_shared<Deliveries>();
  all->remaining = channels.size();
  auto executor = co_await asio::this_coro::executor;
  auto general = generalExecutor();
  const auto grace = grace_;
  auto start = [&channels, &frame, all, general, grace](concurrency::Waiter<> waiter) {
    {
      std::lock_guard lock(all->mutex);
      all->waiter = std::move(waiter);
    }
    for (const auto& channel : channels) {
      auto one = std::make_shared<OneDelivery>();
      one->all = all;
      // A send still running after the grace is no longer waited for.
      auto sending = [channel, frame, one](concurrency::CancelToken) -> Async<void> {
        co_await channel->send(frame);
        one->finish();
      };
      auto limit = [one, grace](concurrency::CancelToken) -> Async<void> {
        co_await concurrency::sleepFor(grace, {});
        one->finish();
      };
      concurrency::spawn(general, std::move(sending));
      concurrency::spawn(general, std::move(limit));
    }
  };
  co_await concurrency::suspend<void>(executor, std::move(start));
}

Async<void> SessionRegistry::broadcast(qv::Bytes payload, wire::MessageType type) {
  return onStrand(&SessionRegistry::broadcastOnStrand, std::move(payload), type);
}

Async<void> SessionRegistry::broadcastOnStrand(qv::Bytes payload, wire::MessageType type) {
  auto entries = entriesOnStrand();
  std::vector<std::shared_ptr<transport::Channel>> channels;
  for (const auto& entry : entries) {
    bool greeted = true;
    if (entry.greeting) greeted = co_await entry.greeting->isGreeted();
    if (greeted) channels.push_back(entry.control);
  }
  if (channels.empty()) co_return;
  auto frame = SessionFrames::event(type, std::move(payload));
  co_await deliver(std::move(channels), std::move(frame));
}

Async<void> SessionRegistry::send(domain::DeviceID device, qv::Bytes payload, wire::MessageType type) {
  return onStrand(&SessionRegistry::sendOnStrand, std::move(device), std::move(payload), type);
}

Async<void> SessionRegistry::sendOnStrand(domain::DeviceID device, qv::Bytes payload, wire::MessageType type) {
  auto entries = entriesOnStrand();
  std::vector<std::shared_ptr<transport::Channel>> channels;
  for (const auto& entry : entries)
    if (entry.device == device) channels.push_back(entry.control);
  if (channels.empty()) co_return;
  auto frame = SessionFrames::event(type, std::move(payload));
  co_await deliver(std::move(channels), std::move(frame));
}

Async<void> SessionRegistry::end(Entry entry) {
  co_await entry.session->close();
  co_await entry.link->close();
}

Async<void> SessionRegistry::endAll(std::vector<Entry> entries) {
  if (entries.empty()) co_return;
  auto all = std::make_shared<Deliveries>();
  all->remaining = entries.size();
  auto executor = co_await asio::this_coro::executor;
  auto general = generalExecutor();
  // All of them together: one session slow to end holds up none of the others.
  auto start = [&entries, all, general](concurrency::Waiter<> waiter) {
    {
      std::lock_guard lock(all->mutex);
      all->waiter = std::move(waiter);
    }
    for (auto& entry : entries) {
      auto ending = [entry = std::move(entry), all](concurrency::CancelToken) mutable -> Async<void> {
        co_await end(std::move(entry));
        all->finishOne();
      };
      concurrency::spawn(general, std::move(ending));
    }
  };
  co_await concurrency::suspend<void>(executor, std::move(start));
}

Async<void> SessionRegistry::terminateSessions(domain::DeviceID device) {
  return onStrand(&SessionRegistry::terminateSessionsOnStrand, std::move(device));
}

Async<void> SessionRegistry::terminateSessionsOnStrand(domain::DeviceID device) {
  // Out of the table before anything is sent: from here on no broadcast reaches them.
  std::optional<domain::DeviceID> only = std::move(device);
  auto taken = takeEntries(std::move(only));
  if (taken.empty()) co_return;
  auto farewell = wire::WireCodec().encode(wire::AccessRevokedEvent{std::string(wire::AccessRevokedEvent::revokedCode)});
  if (farewell) {
    std::vector<std::shared_ptr<transport::Channel>> channels;
    for (const auto& entry : taken)
      if (entry.control) channels.push_back(entry.control);
    auto frame = SessionFrames::event(wire::MessageType::accessRevoked, std::move(*farewell));
    co_await deliver(std::move(channels), std::move(frame));
  }
  co_await endAll(std::move(taken));
}

Async<void> SessionRegistry::closeAll() {
  return onStrand(&SessionRegistry::closeAllOnStrand);
}

Async<void> SessionRegistry::closeAllOnStrand() {
  std::optional<domain::DeviceID> everyone;
  auto taken = takeEntries(std::move(everyone));
  co_await endAll(std::move(taken));
}

}  // namespace qv::agent
