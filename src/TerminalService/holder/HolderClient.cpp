// The holder client: connection attempts on threads of their own, starting the holder, round trips
// matched by request number, one-way messages, incoming frames and the loss of the connection.
#include "TerminalService/holder/HolderClient.h"

#include <asio/this_coro.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "Concurrency/Sleep.h"
#include "TerminalService/detail/JoinedThread.h"
#include "TerminalService/holder/HolderFrameStream.h"
#include "TerminalService/holder/HolderLink.h"
#include "TerminalService/holder/HolderPeerPolicy.h"
#include "core/Variant.h"
#include "platform/posix/SystemCalls.h"

extern char** environ;

namespace qv::terminal {

using concurrency::Async;
namespace posix = platform::posix;
namespace Error = HolderClientErrorCase;
using Kind = HolderMessageKind;

namespace {

constexpr std::string_view transientScopeTool = "/usr/bin/systemd-run";

// What one connection attempt found: a welcome with its channel, or why not.
using Attempt = HolderClientResult<std::pair<std::shared_ptr<HolderChannel>, HolderFrame>>;

// After the socket connected: a holder that closed without answering is as good as busy.
HolderClientError afterConnect(const HolderChannelError& error) {
  if (std::holds_alternative<HolderChannelErrorCase::peerClosed>(error)) return Error::rejected{"busy"};
  return Error::unavailable{describe(error)};
}

Attempt attempt(const std::string& socketPath, const std::string& build, const HolderPeerPolicy& holders) {
  if (auto folder = SessionHolderPaths::preparePrivateFolder(SessionHolderPaths::folderOf(socketPath));
      !folder) {
    return std::unexpected(Error::unavailable{folder.error()});
  }
  auto socket = HolderChannel::connect(socketPath);
  if (!socket) return std::unexpected(Error::unavailable{describe(socket.error())});
  auto channel = std::make_shared<HolderChannel>(std::move(*socket));
  auto fail = [&](HolderClientError error) -> Attempt {
    channel->close();
    return std::unexpected(std::move(error));
  };
  if (auto peer = channel->verifyPeerUser(); !peer) return fail(afterConnect(peer.error()));
  // Nothing, not even the hello, goes to a program that is not the holder.
  if (holders.evaluate(*channel)) return fail(Error::rejected{"holder"});
  HolderMessage hello;
  hello.kind = Kind::hello;
  hello.version = holderProtocolVersion;
  hello.build = build;
  auto payload = encodeHolderMessage(hello);
  if (!payload) return fail(Error::rejected{"encode"});
  if (auto sent = channel->send(payload->span()); !sent) return fail(afterConnect(sent.error()));
  std::optional<HolderFrame> frame;
  while (!frame) {
    auto next = channel->nextFrame();
    if (!next) return fail(afterConnect(next.error()));
    if (*next) {
      frame = std::move(**next);
      break;
    }
    if (auto filled = channel->fill(); !filled) return fail(afterConnect(filled.error()));
  }
  auto answer = decodeHolderMessage(frame->payload.span());
  if (!answer) return fail(Error::unavailable{"undecodable answer"});
  switch (answer->kind) {
    case Kind::welcome: return std::pair(channel, std::move(*frame));
    case Kind::busy: return fail(Error::rejected{"busy"});
    case Kind::refused:
      if (answer->reason == "peer") return fail(Error::rejected{"peer"});
      return fail(Error::incompatible{answer->version});
    default: return fail(Error::rejected{std::string(rawValue(answer->kind))});
  }
}

Async<Attempt> attemptOnThread(std::string socketPath, std::string build, HolderPeerPolicy holders) {
  auto executor = co_await asio::this_coro::executor;
  auto worker = std::make_shared<detail::JoinedThread>();
  auto start = [worker, socketPath = std::move(socketPath), build = std::move(build),
                holders = std::move(holders)](concurrency::Waiter<Attempt> waiter) mutable {
    worker->start([waiter = std::move(waiter), socketPath = std::move(socketPath), build = std::move(build),
                   holders = std::move(holders)]() mutable {
      (void)posix::nameCurrentThread("holder.connect");
      waiter.resume(attempt(socketPath, build, holders));
    });
  };
  Attempt outcome = co_await concurrency::suspend<Attempt>(executor, std::move(start));
  // Its last step was handing over the outcome: joining is immediate, and orders its end before ours.
  worker->join();
  co_return outcome;
}

// The agent's environment, with the launch's trusted agent in place of an inherited one.
std::vector<std::string> holderEnvironment(const HolderClient::Launch& launch) {
  const std::string trusted = std::string(HolderPeerPolicy::trustedPathVariable) + "=";
  const std::string trustedLink = std::string(HolderPeerPolicy::trustedLinkVariable) + "=";
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (launch.trustedAgent && std::string_view(*entry).starts_with(trusted)) continue;
    if (std::string_view(*entry).starts_with(trustedLink)) continue;
    entries.emplace_back(*entry);
  }
  if (launch.trustedAgent) entries.push_back(trusted + *launch.trustedAgent);
  if (launch.trustedAgentLink) entries.push_back(trustedLink + *launch.trustedAgentLink);
  return entries;
}

HolderClientResult<void> startHolder(const HolderClient::Launch& launch) {
  std::string executable = launch.executable;
  std::vector<std::string> arguments = launch.arguments;
  if (launch.inTransientScope) {
    // The scope's process becomes the holder itself; it takes the executable's path as its name.
    std::vector<std::string> scoped{"systemd-run", "--user", "--scope", "--quiet", "--collect", "--", launch.executable};
    scoped.insert(scoped.end(), launch.arguments.begin() + std::min<std::size_t>(1, launch.arguments.size()), launch.arguments.end());
    executable = std::string(transientScopeTool);
    arguments = std::move(scoped);
  }
  auto started = posix::spawnDetached(executable, arguments, holderEnvironment(launch));
  if (!started) return std::unexpected(Error::unavailable{"posix_spawn " + std::to_string(started.error().code)});
  // Reaped whenever it ends while the agent runs.
  std::thread([process = *started] {
    (void)posix::nameCurrentThread("holder.wait");
    (void)posix::waitpid(process);
  }).detach();
  return {};
}

}  // namespace

std::string describe(const HolderClientError& error) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Error::unavailable>) return fmt::format("unavailable(\"{}\")", value.reason);
        if constexpr (std::is_same_v<T, Error::incompatible>) {
          return value.version ? fmt::format("incompatible({})", *value.version) : std::string("incompatible(nil)");
        }
        if constexpr (std::is_same_v<T, Error::rejected>) return fmt::format("rejected(\"{}\")", value.reason);
        if constexpr (std::is_same_v<T, Error::lost>) return "lost";
      },
      error);
}

std::optional<HolderClient::Launch> HolderClient::Launch::make(std::optional<std::string> executable, const std::string& socketPath,
                                                              bool inTransientScope, std::optional<std::string> trustedAgent) {
  if (!executable || executable->empty()) return std::nullopt;
  return Launch{*executable, {std::string(processName), "--session-holder", socketPath}, inTransientScope, std::move(trustedAgent), std::nullopt};
}

bool HolderClient::hasUserServiceManager() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(runtime) / "systemd" / "private", ignored) &&
         posix::access(std::string(transientScopeTool), X_OK).has_value();
}

Async<HolderClientResult<HolderClient::Connected>> HolderClient::connect(
    concurrency::Executor executor, std::string socketPath, std::optional<Launch> launch, std::string build,
    std::chrono::steady_clock::duration waitingUpTo,
    std::optional<std::chrono::steady_clock::duration> busyFor, std::vector<std::string> trustedHolders) {
  const auto start = std::chrono::steady_clock::now();
  const auto startDeadline = start + waitingUpTo;
  const auto busyDeadline = start + busyFor.value_or(waitingUpTo);
  bool launched = false;
  // The holder is this program, or the one it starts as the holder.
  if (launch) trustedHolders.push_back(launch->executable);
  const HolderPeerPolicy holders = HolderPeerPolicy::ownExecutableAnd(trustedHolders);
  std::optional<std::pair<std::shared_ptr<HolderChannel>, HolderFrame>> welcomed;
  for (;;) {
    Attempt outcome = co_await attemptOnThread(socketPath, build, holders);
    if (outcome) {
      welcomed = std::move(*outcome);
      break;
    }
    HolderClientError failure = outcome.error();
    if (const auto* rejected = qv::as<Error::rejected>(failure); rejected && rejected->reason == "busy") {
      if (std::chrono::steady_clock::now() >= busyDeadline) co_return std::unexpected(failure);
      co_await concurrency::sleepFor(busyPause, {});
      continue;
    }
    if (qv::as<Error::unavailable>(failure)) {
      if (!launched && launch) {
        if (auto started = startHolder(*launch); !started) co_return std::unexpected(started.error());
        launched = true;
      }
      if (std::chrono::steady_clock::now() >= startDeadline) co_return std::unexpected(failure);
      co_await concurrency::sleepFor(unavailablePause, {});
      continue;
    }
    co_return std::unexpected(failure);
  }
  auto& [channel, frame] = *welcomed;
  auto welcome = decodeHolderMessage(frame.payload.span());
  std::vector<HeldSessionRecord> records = welcome && welcome->sessions ? std::move(*welcome->sessions) : std::vector<HeldSessionRecord>{};
  if (!welcome || records.size() != frame.descriptors.size()) {
    channel->close();
    co_return std::unexpected(Error::rejected{"descriptors"});
  }
  auto client = concurrency::makeActor<HolderClient>(executor, channel);
  client->startReading();
  std::vector<HeldSession> held;
  for (std::size_t index = 0; index < records.size(); ++index) {
    held.push_back(HeldSession{std::move(records[index]), std::move(frame.descriptors[index])});
  }
  co_return Connected{std::move(client), std::move(held)};
}

HolderClient::HolderClient(concurrency::Badge<HolderClient>, const concurrency::Executor& executor,
                           std::shared_ptr<HolderChannel> channel)
    : Actor(executor), channel_(std::move(channel)) {}

HolderClient::~HolderClient() {
  channel_->close();
  // Closed, its reader ends at once and hands over nothing that waits for this thread.
  if (reading_) reading_->join();
}

void HolderClient::startReading() {
  auto reading = readFrames(channel_, "holder.client");
  reading_ = reading.thread;
  std::weak_ptr<HolderClient> weak = weak_from_this();
  auto consume = [weak, reading](concurrency::CancelToken) -> Async<void> {
    for (;;) {
      auto frame = co_await reading.frames->next();
      if (!frame) break;
      auto self = weak.lock();
      if (!self) continue;
      co_await self->onStrand(&HolderClient::receive, std::move(*frame));
    }
    // The stream's end was the reading thread's last step.
    reading.thread->join();
    if (auto self = weak.lock()) co_await self->onStrand(&HolderClient::connectionLost);
  };
  consumer_ = concurrency::spawn(generalExecutor(), std::move(consume));
}

Async<void> HolderClient::receive(HolderFrame frame) {
  // Descriptors nobody takes are closed with the frame.
  auto message = decodeHolderMessage(frame.payload.span());
  if (!message) co_return;
  if (message->kind == Kind::exited && message->session && message->exitCode) {
    if (exitHandler_) {
      auto handler = exitHandler_;
      co_await handler(*message->session, *message->exitCode);
    } else {
      unobservedExits_.emplace_back(*message->session, *message->exitCode);
    }
    co_return;
  }
  if (!message->request) co_return;
  auto waiting = pending_.extract(*message->request);
  if (waiting.empty()) co_return;
  waiting.mapped().resume(Reply(std::move(frame)));
}

Async<void> HolderClient::connectionLost() {
  if (isLost_) co_return;
  isLost_ = true;
  auto waiting = std::exchange(pending_, {});
  for (auto& [id, waiter] : waiting) waiter.resume(Reply(std::unexpected(Error::lost{})));
  if (lostHandler_) {
    auto handler = lostHandler_;
    co_await handler();
  }
}

std::vector<std::pair<Uuid, std::int32_t>> HolderClient::observeOnStrand(ExitHandler onExit, LostHandler onLost) {
  exitHandler_ = std::move(onExit);
  lostHandler_ = std::move(onLost);
  return std::exchange(unobservedExits_, {});
}

Async<HolderClient::Reply> HolderClient::roundTripOnStrand(HolderMessage message) {
  if (isLost_) co_return std::unexpected(Error::lost{});
  const std::uint64_t id = nextRequest_++;
  message.request = id;
  auto payload = encodeHolderMessage(message);
  if (!payload) co_return std::unexpected(Error::rejected{"encode"});
  auto executor = co_await asio::this_coro::executor;
  auto park = [self = shared_from_this(), id, payload = std::move(*payload)](concurrency::Waiter<Reply> waiter) {
    self->pending_.emplace(id, std::move(waiter));
    // A failed send leaves finding the broken connection to the reading side.
    if (self->channel_->send(payload.span())) return;
    auto waiting = self->pending_.extract(id);
    if (!waiting.empty()) waiting.mapped().resume(Reply(std::unexpected(Error::lost{})));
  };
  Reply reply = co_await concurrency::suspend<Reply>(executor, std::move(park));
  co_return reply;
}

Async<HolderClientResult<HolderClient::Spawned>> HolderClient::spawnOnStrand(HolderSpawn request) {
  HolderMessage message;
  message.kind = Kind::spawn;
  message.spawn = std::move(request);
  auto reply = co_await roundTripOnStrand(std::move(message));
  if (!reply) co_return std::unexpected(reply.error());
  auto answer = decodeHolderMessage(reply->payload.span());
  if (answer && answer->kind == Kind::spawned && answer->processID && !reply->descriptors.empty()) {
    const auto process = static_cast<pid_t>(*answer->processID);
    co_return Spawned{std::move(reply->descriptors.front()), process,
                      answer->shellProcessID.value_or(process)};
  }
  std::string reason = answer && answer->reason ? *answer->reason : std::string("spawn");
  co_return std::unexpected(Error::rejected{std::move(reason)});
}

Async<HolderClientResult<void>> HolderClient::detachOnStrand(std::vector<HolderHandoff> handoffs) {
  HolderMessage message;
  message.kind = Kind::detach;
  message.handoffs = std::move(handoffs);
  auto reply = co_await roundTripOnStrand(std::move(message));
  if (!reply) co_return std::unexpected(reply.error());
  co_return HolderClientResult<void>{};
}

void HolderClient::send(const HolderMessage& message) {
  auto payload = encodeHolderMessage(message);
  if (!payload) return;
  (void)channel_->send(payload->span());
}

void HolderClient::reserve(Uuid session, std::uint64_t ceiling) {
  HolderMessage message;
  message.kind = Kind::reserve;
  message.session = session;
  message.ceiling = ceiling;
  send(message);
}

void HolderClient::note(Uuid session, Bytes metadata) {
  HolderMessage message;
  message.kind = Kind::note;
  message.session = session;
  message.metadata = std::move(metadata);
  send(message);
}

void HolderClient::release(Uuid session) {
  HolderMessage message;
  message.kind = Kind::release;
  message.session = session;
  send(message);
}

}  // namespace qv::terminal
