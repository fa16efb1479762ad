// A tool run on a blocking thread: spawned in a group of its own, its merged output read until it ends
// or its time is up, then reaped.
#include "ChildProcess/ToolRunner.h"

#include <poll.h>
#include <sys/wait.h>

#include <array>
#include <cstring>
#include <thread>

#include "ChildProcess/ChildProcessPlan.h"
#include "core/Text.h"
#include "platform/posix/SystemCalls.h"

namespace qv::childprocess {

namespace posix = platform::posix;
using concurrency::Async;

namespace {

// How often a waiting run looks whether its caller gave up.
constexpr int cancellationPollMilliseconds = 100;

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> environment;
  for (const auto& [name, value] : InheritedEnvironment::current()) environment.push_back(name + "=" + value);
  return environment;
}

ToolOutcome runBlocking(const std::string& executable, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeout, const concurrency::CancellationProbe& cancelled) {
  auto pipe = posix::pipe();
  if (!pipe) return {std::nullopt, std::strerror(pipe.error().code)};
  posix::SpawnRequest request;
  request.executable = executable;
  request.arguments.push_back(executable);
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  request.environment = currentEnvironment();
  request.standardOutput = pipe->write.get();
  request.standardError = pipe->write.get();
  auto spawned = posix::spawn(request);
  pipe->write.reset();
  if (!spawned) return {std::nullopt, std::strerror(spawned.error().code)};
  const pid_t child = *spawned;
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  std::string output;
  std::optional<std::string> stopped;
  std::array<std::uint8_t, 16384> buffer{};
  while (true) {
    if (cancelled()) {
      stopped = "cancelled";
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stopped = "timed out";
      break;
    }
    std::array<pollfd, 1> watched{{{pipe->read.get(), POLLIN, 0}}};
    auto ready = posix::poll(
        watched, static_cast<int>(std::min<std::int64_t>(left.count(), cancellationPollMilliseconds)));
    if (!ready) break;
    if (*ready == 0) continue;
    auto got = posix::read(pipe->read.get(), buffer);
    if (!got || *got == 0) break;
    // The rest is read and dropped, so the tool never blocks on a full pipe.
    const auto room = ToolRunner::outputLimit - std::min(ToolRunner::outputLimit, output.size());
    output.append(reinterpret_cast<const char*>(buffer.data()), std::min(room, *got));
  }
  // A tool may close its output and go on running: its exit is awaited within the same limit.
  std::optional<int> exit;
  while (!stopped) {
    auto ended = posix::waitpidIfEnded(child);
    if (ended && *ended) {
      exit = **ended;
      break;
    }
    if (!ended) {
      stopped = std::strerror(ended.error().code);
    } else if (cancelled()) {
      stopped = "cancelled";
    } else if (std::chrono::steady_clock::now() >= deadline) {
      stopped = "timed out";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (stopped) {
    (void)posix::killpg(child, SIGKILL);
    (void)posix::waitpid(child);
    return {std::nullopt, *stopped};
  }
  // Ended by a signal: killed, as the limit would have.
  if (!WIFEXITED(*exit)) return {std::nullopt, "timed out"};
  return {WEXITSTATUS(*exit), text::sanitizeUtf8(output)};
}

}  // namespace

std::shared_ptr<ToolRunner> ToolRunner::make(const concurrency::Executor& executor) {
  return std::make_shared<ToolRunner>(
      concurrency::BlockingIOExecutor::make(executor, "quorvantel.update-tools", concurrentTools));
}

ToolRunner::ToolRunner(std::shared_ptr<concurrency::BlockingIOExecutor> tools) : tools_(std::move(tools)) {}

Async<ToolOutcome> ToolRunner::run(std::string executable, std::vector<std::string> arguments,
                                   std::chrono::milliseconds timeout, concurrency::CancelToken token) {
  auto job = [executable = std::move(executable), arguments = std::move(arguments),
              timeout](const concurrency::CancellationProbe& cancelled) {
    return runBlocking(executable, arguments, timeout, cancelled);
  };
  auto ran = co_await tools_->runCancellable(std::move(job), std::move(token));
  if (!ran) co_return ToolOutcome{std::nullopt, "cancelled"};
  co_return std::move(*ran);
}

}  // namespace qv::childprocess
