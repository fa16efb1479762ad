// Node build comparison, and the speed check: one probe per node raced against its time limit.
#include "RendezvousClient/NodeSpeedCheck.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>

#include "Concurrency/Sleep.h"
#include "Concurrency/TaskHandle.h"
#include "RendezvousClient/SignalingFrame.h"

namespace qv::rendezvous {
namespace {

using Version = std::array<std::int64_t, 3>;

// One to three "."-separated decimal pieces, each an optional sign and digits; missing pieces are 0.
std::optional<Version> versionOf(std::string_view text) {
  Version version{0, 0, 0};
  std::size_t piece = 0;
  while (true) {
    const auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (piece == 3 || part.empty()) return std::nullopt;
    if (part.front() == '+') part.remove_prefix(1);
    if (part.empty() || (part.front() == '-' && part.size() == 1)) return std::nullopt;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), version[piece]);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    ++piece;
    if (dot == std::string_view::npos) return version;
    text.remove_prefix(dot + 1);
  }
}

std::optional<std::int64_t> roundedMilliseconds(std::chrono::nanoseconds span) {
  return std::llround(static_cast<double>(span.count()) / 1e6);
}

constexpr std::int64_t pingFrameLimit = 65536;
constexpr std::uint32_t pings = 3;

// Opens a channel, then pings three times in a row; fails on any break. Stops waiting when `token` stops.
concurrency::Async<NodeSpeed::Outcome> probe(domain::RendezvousEndpoint endpoint,
                                             SignalingTransport* transport, concurrency::CancelToken token) {
  const auto start = std::chrono::steady_clock::now();
  auto opened = co_await transport->channel(endpoint);
  if (!opened) co_return NodeSpeed::Failed{};
  std::shared_ptr<SignalingChannel> channel = std::move(*opened);
  const auto handshake = std::chrono::steady_clock::now() - start;
  std::vector<std::uint8_t> buffer;
  std::optional<std::chrono::nanoseconds> best;
  for (std::uint32_t counter = 1; counter <= pings; ++counter) {
    const auto pinged = std::chrono::steady_clock::now();
    const SignalingFrame ping{1, SignalingOperation::ping, false, counter, qv::Bytes::fromText("{}")};
    if (token.stop_requested()) break;
    const auto sent = co_await channel->send(ping.encoded());
    if (!sent) break;
    bool answered = false;
    while (!answered) {
      const auto decoded = SignalingFrame::decode(buffer, pingFrameLimit);
      if (decoded && *decoded) {
        const auto& cut = **decoded;
        buffer.erase(buffer.begin(), buffer.begin() + cut.consumed);
        answered = cut.frame.operation == SignalingOperation::pong && cut.frame.transaction == counter;
        continue;
      }
      // An incomplete front, or one that does not decode, waits for more bytes.
      auto chunk = co_await channel->inbound().next(token);
      if (!chunk) break;
      buffer.insert(buffer.end(), chunk->begin(), chunk->end());
    }
    if (!answered) break;
    const auto roundTrip = std::chrono::steady_clock::now() - pinged;
    best = best ? std::min(*best, std::chrono::nanoseconds(roundTrip)) : std::chrono::nanoseconds(roundTrip);
    if (counter == pings) {
      channel->close();
      co_return NodeSpeed::Reachable{handshake, *best};
    }
  }
  channel->close();
  co_return NodeSpeed::Failed{};
}

// The probe against the time limit: whichever ends first decides.
concurrency::Async<NodeSpeed::Outcome> race(domain::RendezvousEndpoint endpoint,
                                            SignalingTransport* transport, std::chrono::nanoseconds timeout) {
  const auto executor = co_await asio::this_coro::executor;
  struct Shared {
    std::atomic<bool> decided{false};
    NodeSpeed::Outcome outcome = NodeSpeed::TimedOut{};
  };
  auto shared = std::make_shared<Shared>();
  auto probing = [shared, endpoint, transport](concurrency::CancelToken token) -> concurrency::Async<void> {
    auto outcome = co_await probe(endpoint, transport, token);
    if (!shared->decided.exchange(true)) shared->outcome = std::move(outcome);
  };
  const auto prober = concurrency::spawn(executor, std::move(probing));
  auto timing = [shared, prober, timeout](concurrency::CancelToken token) -> concurrency::Async<void> {
    if (co_await concurrency::sleepFor(timeout, token) && !shared->decided.exchange(true)) prober.cancel();
  };
  const auto timer = concurrency::spawn(executor, std::move(timing));
  co_await prober.join();
  timer.cancel();
  co_await timer.join();
  co_return shared->outcome;
}

}  // namespace

bool NodeBuild::isOlder(std::string_view wanted) const {
  const auto wantedVersion = versionOf(wanted);
  if (!wantedVersion) return false;
  if (!name) return true;
  const auto version = versionOf(*name);
  return version && *version < *wantedVersion;
}

std::optional<std::int64_t> NodeSpeed::roundTripMilliseconds() const {
  const auto* reachable = std::get_if<Reachable>(&outcome);
  return reachable ? roundedMilliseconds(reachable->roundTrip) : std::nullopt;
}

std::optional<std::int64_t> NodeSpeed::handshakeMilliseconds() const {
  const auto* reachable = std::get_if<Reachable>(&outcome);
  return reachable ? roundedMilliseconds(reachable->handshake) : std::nullopt;
}

std::vector<NodeSpeed> NodeSpeedCheck::rank(std::vector<NodeSpeed> results,
                                            const std::vector<domain::RendezvousEndpoint>& order) {
  const auto position = [&order](const domain::RendezvousEndpoint& endpoint) {
    return std::find(order.begin(), order.end(), endpoint) - order.begin();
  };
  std::stable_sort(results.begin(), results.end(), [&](const NodeSpeed& a, const NodeSpeed& b) {
    const auto aTrip = a.roundTripMilliseconds(), bTrip = b.roundTripMilliseconds();
    if (aTrip.has_value() != bTrip.has_value()) return aTrip.has_value();
    if (aTrip && *aTrip != *bTrip) return *aTrip < *bTrip;
    return position(a.endpoint) < position(b.endpoint);
  });
  return results;
}

concurrency::Async<std::vector<NodeSpeed>> NodeSpeedCheck::measure(
    std::vector<domain::RendezvousEndpoint> endpoints, SignalingTransport& transport,
    std::chrono::nanoseconds timeout) {
  const auto executor = co_await asio::this_coro::executor;
  // One slot per endpoint, each written by its own task before that task ends.
  auto results = std::make_shared<std::vector<NodeSpeed>>();
  for (const auto& endpoint : endpoints) results->push_back(NodeSpeed{endpoint, NodeSpeed::TimedOut{}});
  std::vector<concurrency::TaskHandle> tasks;
  for (std::size_t index = 0; index < endpoints.size(); ++index) {
    auto measuring = [results, index, transport = &transport,
                      timeout](concurrency::CancelToken) -> concurrency::Async<void> {
      (*results)[index].outcome = co_await race((*results)[index].endpoint, transport, timeout);
    };
    tasks.push_back(concurrency::spawn(executor, std::move(measuring)));
  }
  for (const auto& task : tasks) co_await task.join();
  co_return rank(std::move(*results), endpoints);
}

}  // namespace qv::rendezvous
