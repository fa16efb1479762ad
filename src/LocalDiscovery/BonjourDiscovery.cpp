// DNS-SD over the Avahi client library: one threaded poll per publisher or browser. Avahi calls its
// callbacks on its poll thread with the poll lock held; everything of ours that Avahi touches is guarded by
// that same lock.
#include "LocalDiscovery/BonjourDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/logging/Logger.h"
#include "TransportKit/SuspendClock.h"

namespace qv::discovery {

namespace {

const platform::Logger& discoveryLog() {
  static const platform::Logger logger("com.korvell.quorvantel", "discovery");
  return logger;
}

const std::string serviceType(ServiceType::bonjour);
const std::string serviceDomain = "local";

std::optional<std::string> textValue(AvahiStringList* txt, const char* key) {
  AvahiStringList* found = avahi_string_list_find(txt, key);
  if (!found) return std::nullopt;
  char* name = nullptr;
  char* value = nullptr;
  size_t size = 0;
  if (avahi_string_list_get_pair(found, &name, &value, &size) != 0) return std::nullopt;
  std::string text = value ? std::string(value, size) : std::string();
  avahi_free(name);
  avahi_free(value);
  return text;
}

}  // namespace

// An Avahi client on its own poll thread. The client waits for a daemon that is not there yet.
class AvahiSession {
 public:
  using StateHandler = std::function<void(AvahiClient*, AvahiClientState)>;

  explicit AvahiSession(StateHandler handler) : handler_(std::move(handler)) {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) return;
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiSession::onState, this, &error);
    if (!client_) {
      discoveryLog().notice("the local network service is unavailable: %{public}s",
                            {platform::publicValue(avahi_strerror(error))});
      return;
    }
    avahi_threaded_poll_start(poll_);
  }
  ~AvahiSession() {
    if (poll_) avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);
    if (poll_) avahi_threaded_poll_free(poll_);
  }
  AvahiSession(const AvahiSession&) = delete;
  AvahiSession& operator=(const AvahiSession&) = delete;

  // Runs `step` with the poll lock held (the poll thread's callbacks hold it too).
  template <class Step>
  void locked(Step step) {
    if (!poll_) return;
    avahi_threaded_poll_lock(poll_);
    step(client_);
    avahi_threaded_poll_unlock(poll_);
  }
  bool isRunning() const { return client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING; }

 private:
  static void onState(AvahiClient* client, AvahiClientState state, void* user) {
    auto* self = static_cast<AvahiSession*>(user);
    if (state == AVAHI_CLIENT_CONNECTING || state == AVAHI_CLIENT_FAILURE) {
      discoveryLog().notice("the local network service is unavailable: %{public}s",
                            {platform::publicValue(avahi_strerror(avahi_client_errno(client)))});
    }
    if (self->handler_) self->handler_(client, state);
  }

  StateHandler handler_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
};

std::map<std::string, std::string> serviceRecord(const domain::DeviceID& deviceID,
                                                 const std::optional<std::string>& hardwareModel) {
  std::map<std::string, std::string> record{{"device", deviceID.rawValue}};
  if (hardwareModel && !hardwareModel->empty()) record.emplace("model", *hardwareModel);
  return record;
}

std::vector<DiscoveredAgent> DiscoveredAgent::unpaired(const std::vector<DiscoveredAgent>& agents,
                                                       const std::unordered_set<domain::DeviceID>& paired,
                                                       const std::set<std::string>& pairedNames) {
  std::vector<DiscoveredAgent> out;
  for (const auto& agent : agents) {
    if (agent.deviceID ? !paired.contains(*agent.deviceID) : !pairedNames.contains(agent.name)) out.push_back(agent);
  }
  return out;
}

// -- publisher --------------------------------------------------------------------------------------------

struct ServicePublisher::State {
  concurrency::Executor executor;
  std::string name;
  domain::DeviceID deviceID;
  std::optional<std::string> hardwareModel;
  // Under the poll lock:
  std::uint16_t port = 0;
  bool published = false;
  AvahiEntryGroup* group = nullptr;
  // Under the mutex:
  std::mutex mutex;
  std::shared_ptr<transport::quic::QuicListener> listener;
  std::unique_ptr<AvahiSession> session;

  // With the poll lock held.
  void advertise(AvahiClient* client) {
    if (!published || !client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
    if (!group) group = avahi_entry_group_new(client, &State::onGroup, this);
    if (!group) return;
    avahi_entry_group_reset(group);
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : serviceRecord(deviceID, hardwareModel)) {
      txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    }
    int result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                      name.c_str(), serviceType.c_str(), nullptr, nullptr, port, txt);
    avahi_string_list_free(txt);
    if (result == 0) result = avahi_entry_group_commit(group);
    if (result != 0) {
      discoveryLog().notice("the agent could not be advertised: %{public}s", {platform::publicValue(avahi_strerror(result))});
    }
  }

  static void onGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void*) {
    if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
      discoveryLog().notice("the agent's local network name is taken or refused");
    }
  }
};

ServicePublisher::ServicePublisher(concurrency::Executor executor, std::string name, domain::DeviceID deviceID,
                                   std::optional<std::string> hardwareModel)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->name = std::move(name);
  state_->deviceID = std::move(deviceID);
  state_->hardwareModel = std::move(hardwareModel);
}

ServicePublisher::~ServicePublisher() { stop(); }

Async<std::expected<std::uint16_t, PublishFailure>> ServicePublisher::publish(transport::quic::ListenerConfig parameters,
                                                                              std::optional<std::uint16_t> port) {
  auto state = state_;
  parameters.port = port.value_or(0);
  // The listener is bound or refused at once: there is no state in which this call waits for it.
  auto listener = transport::quic::QuicListener::make(state->executor, std::move(parameters));
  if (!listener) co_return std::unexpected(PublishFailure::listenerFailed);
  const std::uint16_t bound = (*listener)->port();
  std::lock_guard lock(state->mutex);
  if (state->listener) state->listener->stop();
  state->listener = *listener;
  if (!state->session) {
    State* raw = state.get();
    state->session = std::make_unique<AvahiSession>([raw](AvahiClient* client, AvahiClientState clientState) {
      if (clientState == AVAHI_CLIENT_S_RUNNING) {
        raw->advertise(client);
      } else if (clientState == AVAHI_CLIENT_FAILURE || clientState == AVAHI_CLIENT_CONNECTING) {
        raw->group = nullptr;  // freed with the client's connection
      }
    });
  }
  state->session->locked([&](AvahiClient* client) {
    state->port = bound;
    state->published = true;
    state->advertise(client);
  });
  co_return bound;
}

concurrency::AsyncStream<std::shared_ptr<transport::LinkConnection>> ServicePublisher::connections() {
  std::lock_guard lock(state_->mutex);
  if (!state_->listener) {
    auto [stream, continuation] = concurrency::AsyncStream<std::shared_ptr<transport::LinkConnection>>::makeStream();
    continuation.finish();
    return std::move(stream);
  }
  return state_->listener->connections();
}

std::shared_ptr<transport::quic::QuicListener> ServicePublisher::listener() const {
  std::lock_guard lock(state_->mutex);
  return state_->listener;
}

void ServicePublisher::stop() {
  std::lock_guard lock(state_->mutex);
  if (state_->session) {
    state_->session->locked([&](AvahiClient*) {
      if (state_->group) avahi_entry_group_free(state_->group);
      state_->group = nullptr;
      state_->published = false;
    });
    state_->session.reset();
  }
  if (state_->listener) state_->listener->stop();
  state_->listener.reset();
}

// -- browser ------------------------------------------------------------------------------------------------

struct ServiceBrowser::State : std::enable_shared_from_this<ServiceBrowser::State> {
  using Stream = concurrency::AsyncStream<std::vector<DiscoveredAgent>>;

  concurrency::Executor executor;
  std::unique_ptr<AvahiSession> session;
  // Held while the executor's work reaches for the session and while the browser's end takes it away, so
  // a search ended or restarted on the executor never meets a session being destroyed.
  std::mutex sessionMutex;
  // Under the poll lock:
  AvahiServiceBrowser* browser = nullptr;
  std::optional<Stream::Continuation> continuation;
  std::int64_t failures = 0;
  std::optional<concurrency::TaskHandle> restart;
  std::vector<std::pair<std::string, DiscoveredAgent>> results;  // first-seen order

  static std::string keyOf(AvahiIfIndex interface, AvahiProtocol protocol, const char* name) {
    return std::to_string(interface) + "/" + std::to_string(protocol) + "/" + name;
  }

  void emit() {
    if (!continuation) return;
    std::vector<DiscoveredAgent> list;
    for (const auto& [key, agent] : results) list.push_back(agent);
    continuation->yield(collapse(list));
  }

  // With the poll lock held.
  void start(AvahiClient* client) {
    if (!continuation || browser || !client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
    browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType.c_str(),
                                        serviceDomain.c_str(), AvahiLookupFlags(0), &State::onBrowse, this);
    if (!browser) failed(avahi_client_errno(client));
  }

  void failed(int error) {
    if (!continuation) return;
    ++failures;
    const auto delay = restartDelay(failures);
    discoveryLog().notice("the local network search failed (%{public}s), it restarts in %{public}lld s",
                          {platform::publicValue(avahi_strerror(error)), platform::publicValue(std::to_string(delay.count()))});
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
    if (restart) restart->cancel();
    std::weak_ptr<State> weak = shared_from_this();
    auto wait = [weak, delay](concurrency::CancelToken token) -> Async<void> {
      co_await transport::sleepCountingSuspend(delay, token);
      if (token.stop_requested()) co_return;
      if (auto self = weak.lock()) self->withSession([&](AvahiClient* client) { self->start(client); });
    };
    restart = concurrency::spawn(executor, std::move(wait));
  }

  // From the executor: the browser may have ended meanwhile and taken its session with it.
  template <class Step>
  void withSession(Step step) {
    std::lock_guard hold(sessionMutex);
    if (session) session->locked(step);
  }

  void stopBrowsing() {
    if (restart) restart->cancel();
    restart.reset();
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
    results.clear();
    if (continuation) continuation->finish();
    continuation.reset();
  }

  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                       AvahiLookupResultFlags, void* user) {
    auto* self = static_cast<State*>(user);
    if (browser != self->browser) return;  // a browser that has been replaced
    switch (event) {
      case AVAHI_BROWSER_NEW:
        self->failures = 0;
        avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
                                   AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &State::onResolve, self);
        break;
      case AVAHI_BROWSER_REMOVE: {
        const std::string key = keyOf(interface, protocol, name);
        std::erase_if(self->results, [&](const auto& entry) { return entry.first == key; });
        self->emit();
        break;
      }
      case AVAHI_BROWSER_FAILURE:
        self->failed(avahi_client_errno(avahi_service_browser_get_client(browser)));
        break;
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        self->failures = 0;
        break;
    }
  }

  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                        void* user) {
    auto* self = static_cast<State*>(user);
    if (event == AVAHI_RESOLVER_FOUND && self->continuation) {
      DiscoveredAgent agent;
      agent.name = name;
      if (auto device = textValue(txt, "device")) agent.deviceID = domain::DeviceID(*device);
      agent.hardwareModel = textValue(txt, "model");
      agent.endpoint.serviceName = name;
      agent.endpoint.interfaceIndex = interface;
      agent.endpoint.port = port;
      if (address && address->proto == AVAHI_PROTO_INET) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address->data.ipv4.address);
        agent.endpoint.address.assign(bytes, bytes + 4);
      } else if (address && address->proto == AVAHI_PROTO_INET6) {
        agent.endpoint.address.assign(address->data.ipv6.address, address->data.ipv6.address + 16);
      }
      const std::string key = keyOf(interface, protocol, name);
      auto found = std::find_if(self->results.begin(), self->results.end(), [&](const auto& entry) { return entry.first == key; });
      if (found != self->results.end()) {
        found->second = agent;
      } else {
        self->results.emplace_back(key, agent);
      }
      self->emit();
    }
    avahi_service_resolver_free(resolver);
  }
};

ServiceBrowser::ServiceBrowser(concurrency::Executor executor) : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  State* raw = state_.get();
  state_->session = std::make_unique<AvahiSession>([raw](AvahiClient* client, AvahiClientState clientState) {
    if (clientState == AVAHI_CLIENT_S_RUNNING) {
      raw->start(client);
    } else if (clientState == AVAHI_CLIENT_FAILURE || clientState == AVAHI_CLIENT_CONNECTING) {
      raw->browser = nullptr;  // freed with the client's connection
    }
  });
}

ServiceBrowser::~ServiceBrowser() {
  stop();
  std::unique_ptr<AvahiSession> ending;
  {
    std::lock_guard hold(state_->sessionMutex);
    ending = std::move(state_->session);
  }
}

concurrency::AsyncStream<std::vector<DiscoveredAgent>> ServiceBrowser::agents() {
  auto [stream, continuation] = State::Stream::makeStream();
  std::weak_ptr<State> weak = state_;
  state_->session->locked([&](AvahiClient* client) {
    if (state_->continuation) state_->continuation->finish();
    state_->continuation.emplace(continuation);
    state_->start(client);
  });
  continuation.onTermination([weak](concurrency::StreamTermination reason) {
    if (reason != concurrency::StreamTermination::cancelled) return;
    // The consumer went away: stop, off this thread (the hook may run under the poll lock's caller).
    if (auto self = weak.lock()) {
      asio::post(self->executor, [weak] {
        if (auto state = weak.lock()) state->withSession([&](AvahiClient*) { state->stopBrowsing(); });
      });
    }
  });
  return std::move(stream);
}

void ServiceBrowser::resumeIfFailed() {
  state_->session->locked([&](AvahiClient* client) {
    if (!state_->continuation || state_->browser) return;
    if (state_->restart) state_->restart->cancel();
    state_->restart.reset();
    state_->failures = 0;
    discoveryLog().notice("the local network search restarts on return to the foreground");
    state_->start(client);
  });
}

void ServiceBrowser::stop() {
  state_->session->locked([&](AvahiClient*) { state_->stopBrowsing(); });
}

std::chrono::seconds ServiceBrowser::restartDelay(std::int64_t failures) {
  const std::int64_t exponent = std::min<std::int64_t>(std::max<std::int64_t>(failures - 1, 0), 5);
  return std::chrono::seconds(std::min<std::int64_t>(std::int64_t{1} << exponent, 30));
}

std::vector<DiscoveredAgent> ServiceBrowser::collapse(const std::vector<DiscoveredAgent>& results) {
  std::vector<std::string> order;
  std::map<std::string, DiscoveredAgent> kept;
  for (const auto& agent : results) {
    const std::string key = agent.deviceID ? agent.deviceID->rawValue : agent.name;
    auto found = kept.find(key);
    if (found == kept.end()) {
      order.push_back(key);
      kept.emplace(key, agent);
    } else if (!found->second.deviceID && agent.deviceID) {
      found->second = agent;
    }
  }
  std::set<std::string> identifiedNames;
  for (const auto& [key, agent] : kept)
    if (agent.deviceID) identifiedNames.insert(agent.name);
  std::vector<DiscoveredAgent> out;
  for (const auto& key : order) {
    const auto& agent = kept.at(key);
    if (!agent.deviceID && identifiedNames.contains(agent.name)) continue;
    out.push_back(agent);
  }
  return out;
}

}  // namespace qv::discovery
