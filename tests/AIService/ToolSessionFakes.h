// A scripted adapter, a tool process driven by the test, and a sleep the test releases: enough to drive a
// tool session through every state without a real tool, a real clock or real waiting.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "AIService/ToolSession.h"
#include "core/Text.h"
#include "platform/logging/Logger.h"
#include "support/Harness.h"

namespace qv::ai::testing {

using concurrency::Async;
namespace Entry = domain::TranscriptEntryCase;
namespace SessionState = domain::AISessionStateCase;

inline domain::AITool fakeTool() {
  return domain::AITool{domain::AIToolID{"fake"}, "Fake Tool", std::nullopt, domain::AIToolCapabilities::generic};
}

// Reads its output line by line: "say X" (an assistant message), "ask X" (a prompt), "choose Q|a|b" (a
// numbered choice), "approve RISK exact|heuristic COMMAND" (an approval answered "y" or "n") and
// "permit LABEL" (an approval known only by a generic label) and "answer X" (a reply written back at once). Bridged questions are "RISK exact|heuristic COMMAND".
class ScriptedAdapter final : public AIToolAdapter {
 public:
  const domain::AITool& tool() const override { return tool_; }
  domain::AIToolCapabilities capabilities() const override { return tool_.capabilities; }
  bool readsForeignProcess() const override { return false; }
  std::optional<ToolDetection> detect() const override { return std::nullopt; }
  ProcessLaunchPlan launchPlan(const domain::WorkspacePath&, const std::string&, const std::optional<PermissionEndpoint>&,
                               const std::optional<std::string>&) const override {
    return {};
  }
  ParsedOutput parse(const OutputFragment& fragment, std::string_view, ParserState& state) const override {
    ParsedOutput parsed;
    const std::string text = fragment.text();
    state.appendTail(text, 4096);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("say ")) {
        parsed.entries.push_back(Entry::assistantMessage{domain::EntryID{Uuid::random()}, line.substr(4), false, fragment.at});
      } else if (line.starts_with("ask ")) {
        parsed.request = domain::DetectedRequestCase::input{domain::SessionWordingCase::tool{line.substr(4)}};
      } else if (line.starts_with("choose ")) {
        std::vector<domain::DetectedOption> options;
        std::istringstream parts(line.substr(7));
        std::string question;
        std::getline(parts, question, '|');
        for (std::string option; std::getline(parts, option, '|');) {
          options.push_back(domain::DetectedOption{static_cast<std::int64_t>(options.size() + 1), option, {}, {}, {}});
        }
        parsed.request = domain::DetectedRequestCase::choice{question, options};
      } else if (line.starts_with("approve ")) {
        if (auto approval = readApproval(line.substr(8))) parsed.request = domain::DetectedRequestCase::approval{*approval};
      } else if (line.starts_with("permit ")) {
        // An approval the screen names only by a generic label.
        domain::DetectedApproval approval;
        approval.action = domain::ProposedActionCase::other{line.substr(7)};
        approval.description = line.substr(7);
        approval.risk = domain::ApprovalRisk::medium;
        approval.confidence = domain::DetectionConfidence::heuristic;
        approval.replies = domain::ApprovalReplies{"y", "n"};
        parsed.request = domain::DetectedRequestCase::approval{approval};
      } else if (line.starts_with("answer ")) {
        parsed.replies.push_back(SessionInput{Bytes::fromText(line.substr(7) + "\n"), {}});
      }
    }
    return parsed;
  }
  std::vector<SessionInput> shutdown(ParserState&) const override { return stopInputs; }
  SessionInput encodeResponse(const std::string& message, ParserState&) const override {
    return SessionInput{Bytes::fromText("reply:" + message + "\n"), {}};
  }
  SessionInput encodeDecision(domain::ApprovalDecision decision, const PendingApproval& pending,
                              ParserState&) const override {
    return SessionInput{Bytes::fromText(pending.replies.reply(decision) + "\n"), {}};
  }
  std::optional<domain::DetectedApproval> decodeBridgedApproval(const Bytes& question) const override {
    return readApproval(std::string(question.asText()));
  }
  Bytes encodeBridgedDecision(domain::ApprovalDecision decision, const std::optional<std::string>& reason,
                              const Bytes&) const override {
    return Bytes::fromText(std::string(qv::rawValue(decision)) + "|" + reason.value_or(""));
  }

  static std::optional<domain::DetectedApproval> readApproval(const std::string& text) {
    std::istringstream words(text);
    std::string risk, confidence, command;
    words >> risk >> confidence;
    std::getline(words, command);
    auto parsedRisk = qv::fromRaw<domain::ApprovalRisk>(risk);
    auto parsedConfidence = qv::fromRaw<domain::DetectionConfidence>(confidence);
    if (!parsedRisk || !parsedConfidence) return std::nullopt;
    domain::DetectedApproval approval;
    approval.action = domain::ProposedActionCase::runCommand{text::trimSpaces(command)};
    approval.description = "Run " + text::trimSpaces(command);
    approval.risk = *parsedRisk;
    approval.confidence = *parsedConfidence;
    approval.replies = domain::ApprovalReplies{"y", "n"};
    return approval;
  }

  std::vector<SessionInput> stopInputs;

 private:
  domain::AITool tool_ = fakeTool();
};

class ScriptedOutput final : public ToolOutput {
 public:
  explicit ScriptedOutput(concurrency::AsyncStream<domain::TerminalOutputChunk> stream) : stream_(std::move(stream)) {}
  Async<std::optional<domain::TerminalOutputChunk>> next(concurrency::CancelToken token) override {
    return stream_.next(std::move(token));
  }

 private:
  concurrency::AsyncStream<domain::TerminalOutputChunk> stream_;
};

// A tool process whose output, liveness and end the test decides.
class ScriptedTool final : public ToolRunning {
 public:
  ScriptedTool() {
    auto [stream, continuation] = concurrency::AsyncStream<domain::TerminalOutputChunk>::makeStream();
    stream_.emplace(std::move(stream));
    output_ = continuation;
  }

  void emit(const std::string& text) {
    (void)output_.yield(domain::TerminalOutputChunk{terminalID, ++sequence_, Bytes::fromText(text), false, false});
  }
  // The tool exits with `status`: its output ends.
  void exit(std::int32_t status) {
    running = false;
    state = domain::TerminalSessionStateCase::exited{status};
    output_.finish();
  }

  pid_t processGroup() const override { return 0; }
  Async<bool> isRunning() override { co_return running; }
  Async<void> start() override {
    ++starts;
    co_return;
  }
  Async<std::expected<void, domain::TerminalError>> send(SessionInput input) override {
    if (failWrites) co_return std::unexpected(domain::TerminalErrorCase::ioFailure{5});
    // Every write: the first part unless it is empty, then each step.
    if (!input.bytes.empty() || input.then.empty()) sent.emplace_back(input.bytes.asText());
    for (const auto& step : input.then) sent.emplace_back(step.asText());
    co_return std::expected<void, domain::TerminalError>();
  }
  std::shared_ptr<ToolOutput> output(std::optional<std::uint64_t>) override {
    if (!stream_) return std::make_shared<ScriptedOutput>(concurrency::AsyncStream<domain::TerminalOutputChunk>::makeStream().first);
    auto stream = std::move(*stream_);
    stream_.reset();
    return std::make_shared<ScriptedOutput>(std::move(stream));
  }
  Async<Outcome> stop(childprocess::ProcessTreeTerminator) override {
    ++stops;
    if (ignoresStop) co_return Outcome::stillRunning;
    const bool wasRunning = running;
    running = false;
    state = domain::TerminalSessionStateCase::terminated{domain::TerminationReason::closedByUser};
    output_.finish();
    co_return wasRunning ? Outcome::terminated : Outcome::alreadyGone;
  }
  Async<domain::TerminalSessionState> exitState() override { co_return state; }
  Async<std::optional<domain::TerminalSize>> screenSize() override {
    ++sizeQueries;
    co_return size;
  }
  Async<std::optional<std::string>> programTitle() override { co_return title; }

  domain::TerminalSessionID terminalID{Uuid::random()};
  bool running = true;
  bool failWrites = false;
  bool ignoresStop = false;
  domain::TerminalSessionState state = domain::TerminalSessionStateCase::running{};
  std::optional<domain::TerminalSize> size;
  std::optional<std::string> title;
  std::vector<std::string> sent;
  int starts = 0;
  int stops = 0;
  int sizeQueries = 0;

 private:
  std::optional<concurrency::AsyncStream<domain::TerminalOutputChunk>> stream_;
  concurrency::AsyncStream<domain::TerminalOutputChunk>::Continuation output_ =
      concurrency::AsyncStream<domain::TerminalOutputChunk>::makeStream().second;
  std::uint64_t sequence_ = 0;
};

// Runs an operation on a context that other threads run, and waits for its result.
template <class T>
T runOn(asio::io_context& context, Async<T> operation) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto body = [promise, operation = std::move(operation)]() mutable -> Async<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(operation);
      promise->set_value();
    } else {
      promise->set_value(co_await std::move(operation));
    }
  };
  asio::co_spawn(context, std::move(body), asio::detached);
  return future.get();
}

// A real tool's process, with every input written to it kept and its title passed on.
class RecordingTool final : public ToolRunning {
 public:
  explicit RecordingTool(std::shared_ptr<ToolRunning> tool) : tool_(std::move(tool)) {}
  pid_t processGroup() const override { return tool_->processGroup(); }
  Async<bool> isRunning() override { return tool_->isRunning(); }
  Async<void> start() override { return tool_->start(); }
  Async<std::expected<void, domain::TerminalError>> send(SessionInput input) override {
    {
      std::lock_guard lock(mutex_);
      inputs_.push_back(input);
    }
    return tool_->send(std::move(input));
  }
  std::shared_ptr<ToolOutput> output(std::optional<std::uint64_t> from) override { return tool_->output(from); }
  Async<Outcome> stop(childprocess::ProcessTreeTerminator terminator) override {
    const auto outcome = co_await tool_->stop(terminator);
    std::lock_guard lock(mutex_);
    stopOutcomes_.push_back(outcome);
    co_return outcome;
  }
  Async<domain::TerminalSessionState> exitState() override { return tool_->exitState(); }
  Async<std::optional<std::string>> programTitle() override { return tool_->programTitle(); }
  using ToolRunning::output;
  using ToolRunning::stop;

  // The first write of each input, as text.
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& input : inputs_) texts.emplace_back(input.bytes.asText());
    return texts;
  }
  std::vector<SessionInput> inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
  }
  // What each stop found, in order.
  std::vector<Outcome> stopOutcomes() const {
    std::lock_guard lock(mutex_);
    return stopOutcomes_;
  }

 private:
  std::shared_ptr<ToolRunning> tool_;
  mutable std::mutex mutex_;
  std::vector<SessionInput> inputs_;
  std::vector<Outcome> stopOutcomes_;
};

// Sleeps that end only when the test releases them; a released sleep whose token was stopped reports it.
// The test may release them from another thread than the one the session sleeps on.
class HeldSleeps {
 public:
  ToolSession::Sleep sleep() {
    return [this](std::chrono::microseconds span, concurrency::CancelToken token) -> Async<bool> {
      auto executor = co_await asio::this_coro::executor;
      auto park = [this, span, token](concurrency::Waiter<bool> waiter) mutable {
        std::lock_guard lock(mutex_);
        requested_.push_back(span);
        parked_.push_back({std::move(waiter), std::move(token)});
      };
      co_return co_await concurrency::suspend<bool>(executor, std::move(park));
    };
  }
  // Ends every sleep waiting now.
  void releaseAll() {
    std::deque<std::pair<concurrency::Waiter<bool>, concurrency::CancelToken>> parked;
    {
      std::lock_guard lock(mutex_);
      parked = std::exchange(parked_, {});
    }
    for (auto& [waiter, token] : parked) waiter.resume(!token.stop_requested());
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return parked_.size();
  }
  // The spans asked for, in order.
  std::vector<std::chrono::microseconds> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::microseconds> requested_;
  std::deque<std::pair<concurrency::Waiter<bool>, concurrency::CancelToken>> parked_;
};

// One session on the test's context with the fakes above; its announcements are kept in order.
class SessionFixture {
 public:
  explicit SessionFixture(ToolChannel channel = ToolChannel::pipes, ToolSessionLimits limits = {}) {
    previousLogs_ = platform::setLogSink(logs);
    configure(baseSetup(channel, limits));
  }
  // The fixture's fakes, clock and sleeps, with the announcements recorded in `events`.
  ToolSession::Setup baseSetup(ToolChannel channel = ToolChannel::pipes, ToolSessionLimits limits = {}) {
    ToolSession::Setup setup;
    setup.id = domain::AISessionID{Uuid::random()};
    setup.tool = fakeTool();
    setup.workspace = domain::WorkspaceID{Uuid::random()};
    setup.title = "Fake Tool";
    setup.adapter = adapter;
    setup.process = process;
    setup.limits = limits;
    setup.channel = channel;
    setup.clock = clock;
    setup.sleep = sleeps.sleep();
    setup.home = "/home/someone";
    setup.launchDirectory = "/home/someone/project";
    setup.onStateChange = [events = events](domain::AISessionEvent event) -> Async<void> {
      events->push_back(std::move(event));
      co_return;
    };
    return setup;
  }
  virtual ~SessionFixture() {
    session.reset();
    platform::setLogSink(previousLogs_);
  }
  // The session's log lines of the "ai" category.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& record : logs->records()) {
      if (record.category == "ai") lines.push_back(record.message);
    }
    return lines;
  }

  void configure(ToolSession::Setup setup) { session = ToolSession::make(context.get_executor(), std::move(setup)); }

  template <class T>
  T run(Async<T> operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  }
  void settle() { concurrency::testing::drain(context); }
  domain::AISessionState state() { return run(session->state()); }
  // Feeds a chunk of output and lets the session take it.
  void output(const std::string& text) {
    process->emit(text);
    settle();
  }

  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedAdapter> adapter = std::make_shared<ScriptedAdapter>();
  std::shared_ptr<ScriptedTool> process = std::make_shared<ScriptedTool>();
  HeldSleeps sleeps;
  std::shared_ptr<std::vector<domain::AISessionEvent>> events = std::make_shared<std::vector<domain::AISessionEvent>>();
  std::shared_ptr<ToolSession> session;
  std::shared_ptr<platform::RecordingLogSink> logs = std::make_shared<platform::RecordingLogSink>();

 private:
  std::shared_ptr<platform::LogSink> previousLogs_;
};

}  // namespace qv::ai::testing
