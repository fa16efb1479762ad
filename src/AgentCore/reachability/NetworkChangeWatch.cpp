// The settle logic of the network change watch.
#include "AgentCore/reachability/NetworkChangeWatch.h"

#include <algorithm>

#include "Concurrency/Sleep.h"

namespace qv::agent {

using concurrency::Async;

namespace {

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& each : texts) {
    if (!out.empty()) out += ",";
    out += each;
  }
  return out;
}

}  // namespace

NetworkFingerprint NetworkFingerprint::of(bool usable, std::vector<std::string> interfaces,
                                          std::vector<std::string> gateways) {
  NetworkFingerprint fingerprint;
  if (usable) {
    std::erase_if(interfaces, [](const std::string& name) { return name.starts_with("awdl") || name.starts_with("llw"); });
    fingerprint.interfaces = std::move(interfaces);
  }
  fingerprint.gateways = std::move(gateways);
  std::ranges::sort(fingerprint.interfaces);
  std::ranges::sort(fingerprint.gateways);
  return fingerprint;
}

std::shared_ptr<NetworkChangeWatch> NetworkChangeWatch::make(const concurrency::Executor& executor, Parts parts) {
  if (!parts.sleep) parts.sleep = &concurrency::sleepFor;
  return concurrency::makeActor<NetworkChangeWatch>(executor, std::move(parts));
}

NetworkChangeWatch::NetworkChangeWatch(concurrency::Badge<NetworkChangeWatch>, const concurrency::Executor& executor,
                                       Parts parts)
    : Actor(executor), parts_(std::move(parts)) {}

Async<void> NetworkChangeWatch::start() { return onStrand(&NetworkChangeWatch::startFollowing); }
Async<void> NetworkChangeWatch::stop() { return onStrand(&NetworkChangeWatch::stopFollowing); }
Async<void> NetworkChangeWatch::rebaseline() { return onStrand(&NetworkChangeWatch::takeLatest); }
Async<void> NetworkChangeWatch::observe(NetworkFingerprint fingerprint) {
  return onStrand(&NetworkChangeWatch::observeOnStrand, std::move(fingerprint));
}

// The follower owns its stream and holds the watch weakly; cancelling it ends the stream's wait.
void NetworkChangeWatch::startFollowing() {
  if (follow_) return;
  auto stream = std::make_shared<concurrency::AsyncStream<NetworkFingerprint>>(parts_.source->fingerprints());
  auto follow = [weakWatch = weak_from_this(), stream](concurrency::CancelToken token) -> Async<void> {
    for (;;) {
      auto fingerprint = co_await stream->next(token);
      if (!fingerprint) co_return;
      auto watch = weakWatch.lock();
      if (!watch) continue;
      co_await watch->observe(std::move(*fingerprint));
    }
  };
  follow_ = concurrency::spawn(generalExecutor(), std::move(follow));
}

void NetworkChangeWatch::stopFollowing() {
  if (follow_) follow_->cancel();
  follow_.reset();
  cancelPending();
}

void NetworkChangeWatch::cancelPending() {
  if (pending_) pending_->cancel();
  pending_.reset();
  ++generation_;
}

void NetworkChangeWatch::takeLatest() {
  if (!latest_) return;
  baseline_ = latest_;
  cancelPending();
}

void NetworkChangeWatch::observeOnStrand(NetworkFingerprint fingerprint) {
  latest_ = std::move(fingerprint);
  if (!baseline_) {
    baseline_ = latest_;
    return;
  }
  cancelPending();
  if (*latest_ == *baseline_) return;
  auto timer = [weakWatch = weak_from_this(), sleep = parts_.sleep, settle = parts_.settle,
                generation = generation_](concurrency::CancelToken token) -> Async<void> {
    if (!co_await sleep(settle, token)) co_return;
    auto watch = weakWatch.lock();
    if (!watch) co_return;
    co_await watch->onStrand(&NetworkChangeWatch::settled, generation);
  };
  pending_ = concurrency::spawn(generalExecutor(), std::move(timer));
}

Async<void> NetworkChangeWatch::settled(std::uint64_t generation) {
  if (generation != generation_) co_return;
  pending_.reset();
  if (!latest_) co_return;
  if (baseline_ && *baseline_ == *latest_) co_return;
  parts_.log("network changed: " + joined(latest_->interfaces) + " via " + joined(latest_->gateways) +
             ", measuring the external address again");
  baseline_ = latest_;
  co_await parts_.onChange();
}

}  // namespace qv::agent
