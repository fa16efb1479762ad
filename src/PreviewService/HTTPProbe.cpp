// The HTTP probe: concurrent one-request checks bounded by a timer that closes the connection.
#include "PreviewService/HTTPProbe.h"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>

#include <set>

namespace qv::preview {

using concurrency::Async;

namespace {

constexpr std::string_view request = "HEAD / HTTP/1.0\r\n\r\n";
constexpr std::string_view answerStart = "HTTP/";

}  // namespace

Async<bool> speaksHTTP(std::shared_ptr<LoopbackConnecting> connector, domain::LoopbackPort port,
                       std::chrono::steady_clock::duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto connected = co_await connector->connect(port);
  if (!connected) co_return false;
  auto stream = *connected;
  // Past the deadline the connection is closed, which ends a pending send or receive at once. The timer
  // lives on this check's own executor, where it is also cancelled.
  auto current = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(current, deadline);
  timer->async_wait([stream](const std::error_code& error) {
    if (!error) stream->close();
  });
  std::string gathered;
  auto sent = co_await stream->send(qv::Bytes::fromText(request));
  while (sent && gathered.size() < answerStart.size()) {
    auto received = co_await stream->receive(static_cast<std::int64_t>(answerStart.size() - gathered.size()));
    if (!received || !*received || (*received)->empty()) break;
    gathered += (*received)->asText();
  }
  timer->cancel();
  stream->close();
  co_return gathered.starts_with(answerStart);
}

std::shared_ptr<HTTPProbe> HTTPProbe::make(const concurrency::Executor& executor,
                                           std::shared_ptr<LoopbackConnecting> connector,
                                           std::chrono::steady_clock::duration timeout) {
  return concurrency::makeActor<HTTPProbe>(executor, std::move(connector), timeout);
}

HTTPProbe::HTTPProbe(concurrency::Badge<HTTPProbe>, const concurrency::Executor& executor,
                     std::shared_ptr<LoopbackConnecting> connector,
                     std::chrono::steady_clock::duration timeout)
    : Actor(executor), connector_(std::move(connector)), timeout_(timeout) {}

Async<std::vector<domain::PreviewListener>> HTTPProbe::probe(std::vector<domain::PreviewListener> listeners) {
  return onStrand(&HTTPProbe::probeOnStrand, std::move(listeners));
}

Async<std::vector<domain::PreviewListener>> HTTPProbe::probeOnStrand(
    std::vector<domain::PreviewListener> listeners) {
  std::set<Key> listed;
  std::vector<Key> unknown;
  for (const auto& listener : listeners) {
    Key key{listener.pid ? std::optional(listener.pid->rawValue) : std::nullopt, listener.port.rawValue()};
    listed.insert(key);
  }
  std::erase_if(remembered_, [&](const auto& entry) { return !listed.contains(entry.first); });
  for (const auto& key : listed)
    if (!remembered_.contains(key)) unknown.push_back(key);
  auto fresh = co_await checkAll(std::move(unknown));
  for (auto& [key, flag] : fresh) remembered_.insert_or_assign(key, flag);
  for (auto& listener : listeners) {
    Key key{listener.pid ? std::optional(listener.pid->rawValue) : std::nullopt, listener.port.rawValue()};
    auto found = remembered_.find(key);
    listener.speaksHTTP = found == remembered_.end() ? std::nullopt : std::optional(found->second);
  }
  co_return listeners;
}

// Each check runs as its own task on the strand, reporting back there; the last one wakes the caller.
Async<std::map<HTTPProbe::Key, bool>> HTTPProbe::checkAll(std::vector<Key> keys) {
  auto answers = std::make_shared<std::map<Key, bool>>();
  if (keys.empty()) co_return *answers;
  auto executor = co_await asio::this_coro::executor;
  auto start = [&, answers](concurrency::Waiter<void> waiter) {
    auto remaining = std::make_shared<std::size_t>(keys.size());
    auto shared = std::make_shared<concurrency::Waiter<void>>(std::move(waiter));
    for (const auto& key : keys) {
      auto check = speaksHTTP(connector_, *domain::LoopbackPort::make(key.port), timeout_);
      asio::co_spawn(strand(), std::move(check),
                     [answers, remaining, shared, key](std::exception_ptr, bool flag) {
                       answers->insert_or_assign(key, flag);
                       if (--*remaining == 0) shared->resume();
                     });
    }
  };
  co_await concurrency::suspend<void>(executor, std::move(start));
  co_return *answers;
}

}  // namespace qv::preview
