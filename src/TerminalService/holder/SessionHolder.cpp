// The session holder process: the lock, the socket, admission of one agent at a time, the hello and
// welcome, the end of a connection, the idle rule and the stop; and the held sessions: spawn, hand-back,
// the holder's own reading, exits, release and removal.
#include "TerminalService/holder/SessionHolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/signal_set.hpp>

#include <chrono>
#include <thread>

#include "ChildProcess/DescriptorReader.h"
#include "Concurrency/Sleep.h"
#include "Diagnostics/LogSubsystem.h"
#include "TerminalService/ScrollbackBuffer.h"
#include "TerminalService/ShellLaunch.h"
#include "TerminalService/holder/HolderFrameStream.h"
#include "TerminalService/holder/HolderLink.h"
#include "core/Variant.h"
#include "platform/logging/Logger.h"
#include "platform/posix/PseudoTerminalCalls.h"
#include "platform/posix/SystemCalls.h"

extern char** environ;

namespace qv::terminal {

using concurrency::Async;
namespace posix = platform::posix;
using Kind = HolderMessageKind;

namespace {

const platform::Logger& holderLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent), std::string(diagnostics::LogCategory::holder));
  return logger;
}

std::unique_ptr<ScrollbackBuffer> holderBuffer(std::int64_t limit) {
  return std::make_unique<ScrollbackBuffer>(limit, limit, nullptr, SessionHolder::readBytes);
}

// The text of a failed spawn: the case name, with its labelled values.
std::string spawnFailure(const domain::TerminalError& error) {
  if (const auto* failure = qv::as<domain::TerminalErrorCase::ioFailure>(error)) {
    return "ioFailure(code: " + std::to_string(failure->code) + ")";
  }
  if (qv::as<domain::TerminalErrorCase::shellUnavailable>(error)) return "shellUnavailable";
  return "ioFailure(code: 0)";
}

std::int32_t statusOf(const siginfo_t& information) {
  switch (information.si_code) {
    case CLD_EXITED: return information.si_status;
    case CLD_KILLED:
    case CLD_DUMPED: return 128 + information.si_status;
    default: return -1;
  }
}

// A message of the holder that states the protocol version.
template <class Fill>
HolderMessage message(HolderMessageKind kind, Fill fill) {
  HolderMessage made;
  made.kind = kind;
  made.version = holderProtocolVersion;
  fill(made);
  return made;
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> table;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    table.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return table;
}

}  // namespace

struct SessionHolder::ExitWatch {
  explicit ExitWatch(const concurrency::Executor& executor) : pidfd(executor) {}
  asio::posix::stream_descriptor pidfd;
};

struct SessionHolder::Held {
  Uuid id;
  pid_t processID = 0;
  // The shell inside the sandbox tool when the tool is `processID`.
  std::optional<pid_t> shellProcessID;
  posix::UniqueFd descriptor;
  std::int64_t bufferLimit = 1;
  Bytes metadata;
  std::uint64_t ceiling = 0;
  std::unique_ptr<ScrollbackBuffer> buffer;
  std::uint64_t nextSequence = 1;
  bool dropped = false;
  bool handedOff = false;
  std::optional<std::int32_t> exitCode;
  bool reaped = false;
  bool released = false;
  bool outputEnded = false;
  std::unique_ptr<childprocess::DescriptorReader> reader;
  std::shared_ptr<ExitWatch> exitSource;

  void stopWatchingExit() {
    if (!exitSource) return;
    std::error_code ignored;
    exitSource->pidfd.close(ignored);
    exitSource.reset();
  }
};

// MARK: The process

void SessionHolder::run(const std::string& socketPath) {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  // The holder stays dumpable: the agent, unprivileged, reads its executable link to tell it from a
  // program that took the socket, and processes of this user could reach the same terminals through
  // the agent in any case.
  // The socket and its lock lie in a folder that only this user can enter and that is not a link.
  if (auto prepared = SessionHolderPaths::preparePrivateFolder(SessionHolderPaths::folderOf(socketPath));
      !prepared) {
    holderLog().error("holder socket folder refused: %{public}s", {platform::publicValue(prepared.error())});
    ::_exit(1);
  }
  auto lock = posix::open(socketPath + ".lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Another holder owns this socket. One that is ending (its agent left it idle) keeps the lock for a
  // moment after it stopped answering, and an agent starting now would be left without a holder: the
  // lock is tried for two seconds before this one gives way.
  bool locked = false;
  for (int attempt = 0; lock && !locked && attempt < 20; ++attempt) {
    locked = ::flock(lock->get(), LOCK_EX | LOCK_NB) == 0;
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!locked) ::_exit(0);

  Options options{.peers = HolderPeerPolicy::fromEnvironment(processEnvironment())};
  asio::io_context context;
  auto holder = concurrency::makeActor<SessionHolder>(context.get_executor(), socketPath, std::move(options), [] { ::_exit(0); });
  asio::signal_set signals(context, SIGTERM, SIGHUP);
  signals.async_wait([holder, &context](std::error_code error, int) {
    if (error) return;
    auto stopAndExit = [holder]() -> Async<void> {
      co_await holder->stop();
      ::_exit(0);
    };
    asio::co_spawn(context, std::move(stopAndExit), asio::detached);
  });
  auto begin = [holder]() -> Async<void> {
    auto started = co_await holder->start();
    if (!started) ::_exit(1);
  };
  asio::co_spawn(context, std::move(begin), asio::detached);
  context.run();
  ::_exit(0);
}

SessionHolder::SessionHolder(concurrency::Badge<SessionHolder>, const concurrency::Executor& executor, std::string socketPath,
                             Options options, std::function<void()> onIdle)
    : Actor(executor), socketPath_(std::move(socketPath)), options_(std::move(options)), onIdle_(std::move(onIdle)) {}

SessionHolder::~SessionHolder() {
  if (listener_) (void)posix::shutdown(listener_->get(), SHUT_RDWR);
  if (connection_) connection_->close();
  // Closed, its reader ends at once and hands over nothing that waits for this thread.
  if (reading_) reading_->join();
  for (auto& [id, held] : sessions_) {
    if (held->reader) held->reader->stop();
    // Let go without closing: an exit handler may be running on another thread and still read the
    // descriptor. Its own reference keeps it; without the holder it does nothing.
    held->exitSource.reset();
  }
}

HolderChannelResult<void> SessionHolder::startOnStrand() {
  if (listener_) return {};
  auto listening = HolderChannel::listen(socketPath_, 4);
  if (!listening) return std::unexpected(listening.error());
  listener_ = std::make_shared<posix::UniqueFd>(std::move(*listening));
  std::weak_ptr<SessionHolder> weak = weak_from_this();
  std::thread([listener = listener_, weak] {
    (void)posix::nameCurrentThread("holder.accept");
    for (;;) {
      const int accepted = ::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      auto holder = weak.lock();
      if (!holder) {
        ::close(accepted);
        return;
      }
      holder->enqueueOnStrand(&SessionHolder::accept, std::make_shared<posix::UniqueFd>(accepted));
    }
  }).detach();
  auto timer = [weak, after = options_.idleExitAfter](concurrency::CancelToken cancel) -> Async<void> {
    co_await concurrency::sleepFor(after, cancel);
    if (cancel.stop_requested()) co_return;
    if (auto self = weak.lock()) self->enqueueOnStrand(&SessionHolder::exitIfIdle);
  };
  idleTimer_ = concurrency::spawn(generalExecutor(), std::move(timer));
  return {};
}

void SessionHolder::stopOnStrand() {
  if (isStopped_) return;
  isStopped_ = true;
  for (auto& [id, held] : sessions_) {
    if (held->exitCode || held->reaped) continue;
    // A child that has not made its own group yet gets it directly; it is still ours, so its id is too.
    if (::kill(-held->processID, SIGHUP) != 0) ::kill(held->processID, SIGHUP);
  }
  if (connection_) connection_->close();
  connection_.reset();
  if (reading_) reading_->join();
  reading_.reset();
  if (listener_) {
    // Wakes the accept thread, which then ends.
    (void)posix::shutdown(listener_->get(), SHUT_RDWR);
    listener_.reset();
    (void)posix::unlink(socketPath_);
  }
  if (idleTimer_) idleTimer_->cancel();
}

// MARK: Admission

void SessionHolder::accept(std::shared_ptr<platform::posix::UniqueFd> socket) {
  auto channel = std::make_shared<HolderChannel>(std::move(*socket));
  if (!channel->verifyPeerUser() || isStopped_) {
    channel->close();
    return;
  }
  if (auto refusal = options_.peers.evaluate(*channel)) {
    const pid_t peer = channel->peerProcessID().value_or(-1);
    holderLog().error("holder refused a peer: %{public}s, pid %{public}d",
                      {platform::publicValue(HolderPeerPolicy::text(*refusal)), platform::publicValue(std::to_string(peer))});
    send(*channel, message(Kind::refused, [](HolderMessage& m) { m.reason = "peer"; }));
    channel->close();
    return;
  }
  if (connection_) {
    send(*channel, message(Kind::busy, [](HolderMessage&) {}));
    channel->close();
    return;
  }
  connection_ = channel;
  const std::int64_t number = ++connectionNumber_;
  auto reading = readFrames(channel, "holder.read");
  reading_ = reading.thread;
  std::weak_ptr<SessionHolder> weak = weak_from_this();
  auto consume = [weak, reading, number](concurrency::CancelToken) -> Async<void> {
    for (;;) {
      auto frame = co_await reading.frames->next();
      if (!frame) break;
      auto self = weak.lock();
      if (!self) co_return;
      co_await self->onStrand(&SessionHolder::handle, std::move(*frame), number);
    }
    // The stream's end was the reading thread's last step.
    reading.thread->join();
    if (auto self = weak.lock()) co_await self->onStrand(&SessionHolder::connectionEnded, number);
  };
  concurrency::spawn(generalExecutor(), std::move(consume));
}

void SessionHolder::send(HolderChannel& channel, const HolderMessage& message, std::span<const int> descriptors) {
  // Replies are best effort: a peer that is gone finds out on its own side.
  if (auto payload = encodeHolderMessage(message)) (void)channel.send(payload->span(), descriptors);
}

// MARK: Frames

Async<void> SessionHolder::handle(HolderFrame frame, std::int64_t connection) {
  // The frame's descriptors are closed when it goes, whatever it said: the holder keeps none a peer sent.
  if (connection != connectionNumber_ || !connection_) co_return;
  auto message = decodeHolderMessage(frame.payload.span());
  if (!message) co_return;
  auto channel = connection_;
  switch (message->kind) {
    case Kind::hello: co_await hello(std::move(*message), channel); break;
    case Kind::spawn: spawn(*message, *channel); break;
    case Kind::reserve: {
      if (!message->session || !message->ceiling) break;
      if (auto found = sessions_.find(*message->session); found != sessions_.end()) {
        found->second->ceiling = std::max(found->second->ceiling, *message->ceiling);
      }
      break;
    }
    case Kind::note: {
      if (!message->session || !message->metadata) break;
      if (auto found = sessions_.find(*message->session); found != sessions_.end()) found->second->metadata = *message->metadata;
      break;
    }
    case Kind::detach: detach(*message, *channel); break;
    case Kind::release:
      if (message->session) release(*message->session);
      break;
    default: break;
  }
}

Async<void> SessionHolder::hello(HolderMessage hello, std::shared_ptr<HolderChannel> channel) {
  if (hello.version != holderProtocolVersion) {
    const std::int64_t stated = hello.version.value_or(0);
    send(*channel, message(Kind::refused, [&](HolderMessage& m) {
           m.reason = "protocol " + std::to_string(stated) + " is not " + std::to_string(holderProtocolVersion);
         }));
    channel->close();
    co_return;
  }
  // Every chunk already read reaches its buffer before the records are made.
  std::vector<std::unique_ptr<childprocess::DescriptorReader>> readers;
  for (auto& [id, held] : sessions_) {
    if (held->reader) readers.push_back(std::move(held->reader));
  }
  for (auto& reader : readers) co_await reader->stopAfterDelivery();
  if (channel != connection_) co_return;

  HolderMessage welcome = message(Kind::welcome, [&](HolderMessage& m) { m.request = hello.request; });
  welcome.sessions.emplace();
  std::vector<int> descriptors;
  std::vector<Held*> listed;
  for (auto& [id, held] : sessions_) {
    if (held->released) continue;
    welcome.sessions->push_back(record(*held));
    descriptors.push_back(held->descriptor.get());
    listed.push_back(held.get());
  }
  auto payload = encodeHolderMessage(welcome);
  const bool sent = payload && channel->send(payload->span(), descriptors).has_value();
  if (!sent) {
    // The buffers stay: the end of the connection follows and the holder reads on where it stopped.
    channel->close();
    co_return;
  }
  for (Held* held : listed) {
    held->buffer.reset();
    held->handedOff = false;
  }
  isAttached_ = true;
}

void SessionHolder::connectionEnded(std::int64_t connection) {
  if (connection != connectionNumber_) return;
  if (connection_) connection_->close();
  connection_.reset();
  reading_.reset();
  isAttached_ = false;
  std::vector<Uuid> ids;
  for (const auto& [id, held] : sessions_) ids.push_back(id);
  for (const auto& id : ids) {
    auto found = sessions_.find(id);
    if (found == sessions_.end()) continue;
    startReading(*found->second);
    if (found->second->exitCode) reap(*found->second);
  }
  exitIfIdle();
}

void SessionHolder::exitIfIdle() {
  if (!options_.exitsWhenIdle || isStopped_ || connection_ || !sessions_.empty()) return;
  stopOnStrand();
  if (onIdle_) onIdle_();
}

// MARK: Held sessions

HeldSessionRecord SessionHolder::record(const Held& held) const {
  HeldSessionRecord made;
  made.id = held.id;
  made.processID = held.processID;
  made.shellProcessID = held.shellProcessID;
  made.metadata = held.metadata;
  made.handedOff = held.handedOff;
  made.nextSequence = held.buffer ? held.nextSequence : held.ceiling;
  if (held.buffer) {
    for (const auto& chunk : held.buffer->chunks()) made.chunks.push_back(HeldChunk{chunk.sequence, chunk.bytes});
  }
  made.dropped = held.dropped || (held.buffer && held.buffer->hasDropped());
  made.exitCode = held.exitCode;
  if (auto size = posix::windowSize(held.descriptor.get())) {
    made.columns = size->ws_col;
    made.rows = size->ws_row;
  } else {
    made.columns = 80;
    made.rows = 24;
  }
  return made;
}

void SessionHolder::spawn(const HolderMessage& message, HolderChannel& channel) {
  if (!message.spawn) return;
  const HolderSpawn& request = *message.spawn;
  HolderMessage reply;
  reply.kind = Kind::spawnFailed;
  reply.request = message.request;
  reply.session = request.id;
  if (request.columns < 1 || request.rows < 1) {
    reply.reason = "size";
    send(channel, reply);
    return;
  }
  PTYConfiguration configuration;
  configuration.executable = request.executable;
  configuration.arguments = request.arguments;
  configuration.environment = request.environment;
  configuration.workingDirectory = request.workingDirectory;
  configuration.size = domain::TerminalSize{request.columns, request.rows};
  configuration.isSandboxed = request.isSandboxed.value_or(false);
  auto spawned = spawnShell(configuration);
  if (!spawned) {
    reply.reason = spawnFailure(spawned.error());
    send(channel, reply);
    return;
  }
  auto held = std::make_unique<Held>();
  held->id = request.id;
  held->processID = spawned->processID;
  if (spawned->shellProcessID > 0 && spawned->shellProcessID != spawned->processID)
    held->shellProcessID = spawned->shellProcessID;
  held->descriptor = std::move(spawned->descriptor);
  held->bufferLimit = std::max<std::int64_t>(1, request.bufferLimit);
  held->metadata = request.metadata;
  held->ceiling = request.ceiling;
  Held& entered = *held;
  // A second spawn under a known id replaces nothing: the first session stays as it was.
  if (sessions_.contains(request.id)) {
    ::kill(-held->processID, SIGKILL);
    (void)posix::waitpid(held->processID);
    reply.reason = "spawn";
    send(channel, reply);
    return;
  }
  sessions_.emplace(request.id, std::move(held));
  watchExit(entered);
  const int descriptor = entered.descriptor.get();
  reply.kind = Kind::spawned;
  reply.processID = entered.processID;
  reply.shellProcessID = entered.shellProcessID;
  send(channel, reply, std::span(&descriptor, 1));
}

void SessionHolder::detach(const HolderMessage& message, HolderChannel& channel) {
  if (message.handoffs) {
    for (const auto& handoff : *message.handoffs) {
      auto found = sessions_.find(handoff.id);
      if (found == sessions_.end()) continue;
      Held& held = *found->second;
      if (held.reader) {
        held.reader->stop();
        held.reader.reset();
      }
      held.buffer = holderBuffer(held.bufferLimit);
      for (const auto& chunk : handoff.chunks) held.buffer->append(chunk.sequence, chunk.bytes);
      held.nextSequence = handoff.nextSequence == 0 ? 1 : handoff.nextSequence;
      held.dropped = handoff.dropped;
      held.metadata = handoff.metadata;
      held.handedOff = true;
      held.ceiling = std::max(held.ceiling, held.nextSequence);
    }
  }
  isAttached_ = false;
  for (auto& [id, held] : sessions_) startReading(*held);
  HolderMessage reply;
  reply.kind = Kind::detached;
  reply.request = message.request;
  send(channel, reply);
}

void SessionHolder::startReading(Held& held) {
  if (held.reader || held.released) return;
  if (!held.buffer) {
    // The agent left without handing this one off: number on from above anything it used.
    held.buffer = holderBuffer(held.bufferLimit);
    held.nextSequence = held.ceiling == 0 ? 1 : held.ceiling;
    held.dropped = true;
    held.handedOff = false;
  }
  if (held.outputEnded) return;
  auto readable = posix::duplicate(held.descriptor.get());
  if (!readable) return;
  std::weak_ptr<SessionHolder> weak = weak_from_this();
  auto onChunk = [weak, id = held.id](Bytes chunk) -> Async<void> {
    if (auto self = weak.lock()) co_await self->onStrand(&SessionHolder::appendOutput, std::move(chunk), id);
  };
  auto onEnd = [weak, id = held.id]() -> Async<void> {
    if (auto self = weak.lock()) co_await self->onStrand(&SessionHolder::readerEnded, id);
  };
  held.reader = std::make_unique<childprocess::DescriptorReader>(std::move(*readable), readBytes, asio::make_strand(generalExecutor()),
                                                                 std::move(onChunk), std::move(onEnd));
  held.reader->resume();
}

void SessionHolder::appendOutput(Bytes chunk, Uuid id) {
  auto found = sessions_.find(id);
  if (found == sessions_.end() || !found->second->buffer) return;
  Held& held = *found->second;
  held.buffer->append(held.nextSequence++, std::move(chunk));
}

void SessionHolder::readerEnded(Uuid id) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  found->second->outputEnded = true;
  found->second->reader.reset();
}

void SessionHolder::watchExit(Held& held) {
  auto pidfd = posix::pidfdOpen(held.processID);
  if (!pidfd) return;
  held.exitSource = std::make_shared<ExitWatch>(generalExecutor());
  held.exitSource->pidfd.assign(pidfd->release());
  std::weak_ptr<SessionHolder> weak = weak_from_this();
  held.exitSource->pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                                    [watch = held.exitSource, weak, id = held.id](std::error_code error) {
                                      if (error) return;
                                      // The status is read without collecting the child.
                                      std::int32_t code = -1;
                                      if (auto ended = posix::exitWithoutReaping(watch->pidfd.native_handle()); ended && *ended) {
                                        code = statusOf(**ended);
                                      }
                                      if (auto self = weak.lock()) self->enqueueOnStrand(&SessionHolder::exited, id, code);
                                    });
}

void SessionHolder::exited(Uuid id, std::int32_t code) {
  auto found = sessions_.find(id);
  if (found == sessions_.end() || found->second->exitCode) return;
  Held& held = *found->second;
  held.stopWatchingExit();
  held.exitCode = code;
  if (held.released) {
    reap(held);
    remove(id);
    return;
  }
  if (isAttached_ && connection_) {
    HolderMessage notice;
    notice.kind = Kind::exited;
    notice.session = id;
    notice.exitCode = code;
    send(*connection_, notice);
    return;
  }
  reap(held);
}

void SessionHolder::reap(Held& held) {
  if (held.reaped) return;
  held.reaped = true;
  (void)posix::waitpidIfEnded(held.processID);
}

void SessionHolder::release(Uuid id) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  Held& held = *found->second;
  held.released = true;
  if (held.reader) {
    held.reader->stop();
    held.reader.reset();
  }
  if (held.exitCode) {
    reap(held);
    remove(id);
  }
}

void SessionHolder::remove(Uuid id) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  found->second->stopWatchingExit();
  sessions_.erase(found);
  exitIfIdle();
}

}  // namespace qv::terminal
