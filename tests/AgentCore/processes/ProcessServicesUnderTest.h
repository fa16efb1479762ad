// The process and preview request services on a real agent, reached by a simulated device over loopback
// QUIC, over a workspace of the test's own: an owner the test answers for, back-off waits the test
// releases, a watch clock that runs as fast as the test reads, and the audit entries the services write.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AgentCore/preview/PreviewAgentService.h"
#include "AgentCore/processes/ProcessAgentService.h"
#include "AgentCore/processes/WorkspaceDirectories.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/Sleep.h"
#include "FileService/WorkspaceStorage.h"
#include "PreviewService/HTTPProbe.h"
#include "PreviewService/ListeningSockets.h"
#include "PreviewService/LoopbackConnection.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "TransportKit/NetworkLink.h"
#include "WireProtocol/Handshake.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/ManagedProcessContracts.h"
#include "platform/processes/ProcessEnumerator.h"
#include "processes/ManagedRegistry.h"
#include "processes/ProcessObserver.h"
#include "processes/ProcessSampler.h"
#include "processes/ProcessSignaller.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"
#include "support/TemporaryFolder.h"

namespace qv::agent::testing {

using namespace std::chrono_literals;

// The owner: answers with `allows`; while `holding`, keeps every answer back.
struct TestOwner final : processes::ManagedDefinitionConfirming {
  std::atomic<int> asked = 0;
  std::atomic<bool> allows = true;
  std::atomic<bool> holding = false;
  concurrency::Async<bool> confirm(processes::ManagedDefinitionReview) override {
    ++asked;
    while (holding) co_await concurrency::sleepFor(10ms, {});
    co_return allows.load();
  }
};

// Waits of the managed processes' back-off: each span asked is noted, and a wait ends when the test
// releases it (or it is cancelled).
class HeldWaits {
 public:
  processes::ManagedProcessRunner::Sleeping sleeping() {
    return [this](qv::Duration span, concurrency::CancelToken token) -> concurrency::Async<bool> {
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex_);
        index = spans_.size();
        spans_.push_back(span);
      }
      while (released_ <= index) {
        if (!co_await concurrency::sleepFor(10ms, token)) co_return false;
      }
      co_return true;
    };
  }
  std::vector<qv::Duration> spans() const {
    std::lock_guard lock(mutex_);
    return spans_;
  }
  void releaseOne() { ++released_; }

 private:
  mutable std::mutex mutex_;
  std::vector<qv::Duration> spans_;
  std::atomic<std::size_t> released_ = 0;
};

// The watch loop's clock: a wait moves it on by the whole span at once; the span last waited is kept.
class FastWatchClock {
 public:
  processes::ProcessObserver::Sleeping sleeping() {
    return [this](qv::Duration span, concurrency::CancelToken token) -> concurrency::Async<bool> {
      {
        std::lock_guard lock(mutex_);
        now_ += span;
        last_ = span;
      }
      co_return co_await concurrency::sleepFor(5ms, token);
    };
  }
  processes::ProcessObserver::MonotonicNow now() {
    return [this] {
      std::lock_guard lock(mutex_);
      return now_;
    };
  }
  qv::Duration lastWait() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  processes::ProcessObserver::Instant now_ = std::chrono::steady_clock::now();
  qv::Duration last_{};
};

// A device that greets the agent on a link of its own, sends what the test says, and reads nothing more:
// what the agent sends it waits in the agent, or in the link's bounded budget.
class SilentDevice {
 public:
  // Greeted; throws when the link or the greeting fails.
  SilentDevice(qv::testing::SimulatedDevices& devices, const qv::testing::SimulatedDevice& device) : devices_(devices) {
    auto link = devices.await(qv::testing::DeviceSimulator::openLink(devices.executor(), device));
    if (!link) throw std::runtime_error(link.error().text());
    link_ = *link;
    auto channel = devices.await(link_->openChannel(transport::ChannelPurpose::control));
    if (!channel) throw std::runtime_error("no channel");
    channel_ = *channel;
    wire::Hello hello;
    hello.supportedVersions = qv::testing::HelloOptions{}.versions;
    hello.device = device.descriptor();
    hello.limits = wire::ProtocolLimits::agentDefault;
    send(wire::MessageKind::request, wire::MessageType::hello, *wire::WireCodec().encode(hello), false, 1);
    auto welcome = devices.await(channel_->inbound().next());
    if (!welcome || !*welcome || (*welcome)->header.messageType != wire::MessageType::welcome.rawValue)
      throw std::runtime_error("not welcomed");
  }
  ~SilentDevice() { devices_.await(link_->close()); }
  SilentDevice(const SilentDevice&) = delete;
  SilentDevice& operator=(const SilentDevice&) = delete;

  void send(wire::MessageKind kind, wire::MessageType type, qv::Bytes payload, bool binary, std::uint64_t request = 0) {
    const auto id = request != 0 ? request : nextRequest_++;
    auto flags = binary ? wire::FrameFlags::binary : wire::FrameFlags();
    if (!devices_.await(channel_->send(wire::Frame::make(kind, flags, id, type, std::move(payload)))))
      throw std::runtime_error("not sent");
  }
  // A request's id, for the frames that belong to it.
  std::uint64_t request(wire::MessageType type, const std::string& json) {
    const auto id = nextRequest_++;
    send(wire::MessageKind::request, type, qv::Bytes::fromText(json), false, id);
    return id;
  }

 private:
  qv::testing::SimulatedDevices& devices_;
  std::shared_ptr<transport::NetworkLink> link_;
  std::shared_ptr<transport::Channel> channel_;
  std::uint64_t nextRequest_ = 2;
};

// Resident memory of this process: the agent and its devices together.
inline constexpr std::int64_t mebibyte = 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory, so resident memory says nothing there.
inline constexpr bool measuresMemory = false;
#else
inline constexpr bool measuresMemory = true;
#endif

inline std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

class ProcessServicesUnderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(folder.path() / "project/site");
    fs::create_directories(folder.path() / "project/docs");
    workspaces = std::make_shared<WorkspaceRegistry>(
        std::make_shared<files::FileWorkspaceStorage>(folder.path() / "workspaces.json"),
        std::make_shared<FolderBookmarks>(), std::make_shared<files::SystemFileSystem>());
    project = workspaces
                  ->add(folder.path() / "project", "Project",
                        domain::AccessPolicy::build(domain::AccessMode::readWrite,
                                                    {*domain::AccessRule::fromComponents({"docs"}, domain::AccessMode::readOnly)}))
                  ->id;

    const auto executor = agent.executor();
    auto blocking = concurrency::BlockingIOExecutor::make(executor, "quorvantel.processes-e2e", 2);
    sampler = processes::ProcessSampler::make(executor, std::make_shared<const platform::ProcfsProcessEnumerator>(),
                                              blocking, [] { return SystemClock::shared().now(); });
    auto directories = std::make_shared<WorkspaceDirectories>(
        workspaces, std::make_shared<PathGuard>(std::make_shared<files::SystemFileSystem>()), blocking);
    registry = processes::ManagedRegistry::make(
        executor, {.storage = std::make_shared<processes::FileManagedProcessStorage>(folder.path() / "managed.json"),
                   .directories = directories,
                   .confirmation = owner,
                   .blocking = blocking,
                   .sleep = backoff.sleeping(),
                   .now = {}});
    ProcessAgentService::Parts parts;
    parts.executor = executor;
    parts.sampler = sampler;
    observer = processes::ProcessObserver::make(executor, sampler, watchClock.sleeping(), watchClock.now());
    parts.observer = observer;
    parts.signaller = processes::ProcessSignaller::make(executor, sampler, [] { return SystemClock::shared().now(); });
    parts.registry = registry;
    parts.directories = directories;
    parts.auditLog = std::make_shared<security::SecurityAuditLog>(audits, 100, nullptr, security::systemWallClock());
    parts.blocking = blocking;
    parts.removed = [](domain::ManagedProcessID) -> concurrency::Async<void> { co_return; };
    auto service = std::make_shared<ProcessAgentService>(std::move(parts));
    agent.run(registry->setObserver(service->stateBridge()));
    agent.registerService(service);

    PreviewAgentService::Parts preview;
    preview.executor = executor;
    preview.connector = preview::makeLoopbackConnector(executor);
    preview.sockets = std::make_shared<const preview::SystemListeningSockets>(::getpid());
    preview.prober = preview::HTTPProbe::make(executor, preview::makeLoopbackConnector(executor));
    preview.blocking = concurrency::BlockingIOExecutor::make(executor, "quorvantel.preview-e2e", 1);
    agent.registerService(std::make_shared<PreviewAgentService>(std::move(preview)));
    device = devices.greeted(agent.pairedDevice());
  }

  void TearDown() override {
    devices.closeAll();
    agent.run(registry->stopAll());
  }

  // The answer's JSON; throws with the error's text when the agent refused.
  std::string ask(wire::MessageType type, const std::string& json) {
    auto answer = attempt(type, json);
    if (!answer) throw std::runtime_error(answer.error().text());
    return *answer;
  }
  qv::testing::SimResult<std::string> attempt(wire::MessageType type, const std::string& json) {
    return devices.await(device->requestJson(type, json));
  }
  template <class T>
  static T decoded(const std::string& json) {
    auto value = wire::WireCodec().decode<T>(qv::Bytes::fromText(json).span());
    if (!value) throw std::runtime_error("undecodable answer: " + json);
    return *value;
  }
  static std::string token() { return qv::Uuid::random().text(); }

  // A definition's request; `more` is the JSON of the arguments, environment and restart policy.
  std::string definition(const std::string& name, const std::string& command, const std::string& arguments,
                         const std::string& folder = "site", const std::string& environment = "{}",
                         const std::string& policy = R"({"kind":"never"})", const std::string& key = token()) {
    return R"({"name":")" + name + R"(","definition":{"command":")" + command + R"(","arguments":)" + arguments +
           R"(,"workspace":")" + project.rawValue.text() + R"(","directory":[)" +
           (folder.empty() ? "" : "\"" + folder + "\"") + R"(],"environment":)" + environment +
           R"(},"restartPolicy":)" + policy + R"(,"token":")" + key + R"("})";
  }
  contracts::ManagedProcessDTO define(const std::string& json) {
    return decoded<contracts::ManagedProcessDTO>(ask(wire::MessageType::defineManagedProcess, json));
  }
  static std::string command(const qv::Uuid& process, const std::string& action, const std::string& key = token()) {
    return R"({"process":")" + process.text() + R"(","action":")" + action + R"(","token":")" + key + R"("})";
  }
  contracts::ManagedProcessDTO control(const qv::Uuid& process, const std::string& action) {
    return decoded<contracts::ManagedProcessDTO>(ask(wire::MessageType::managedProcessCommand, command(process, action)));
  }
  std::vector<contracts::ManagedProcessDTO> listed() {
    return decoded<contracts::ManagedProcessListDTO>(ask(wire::MessageType::listManagedProcesses, "{}")).processes;
  }
  // The process as listed once `condition` holds for it (up to 30 s); the last listing otherwise.
  contracts::ManagedProcessDTO listedOnce(const qv::Uuid& process,
                                          const std::function<bool(const contracts::ManagedProcessDTO&)>& condition) {
    contracts::ManagedProcessDTO last;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& each : listed()) {
        if (each.id == process) last = each;
      }
      if (last.id == process && condition(last)) return last;
      std::this_thread::sleep_for(20ms);
    }
    return last;
  }
  static bool isState(const contracts::ManagedProcessDTO& process, contracts::ManagedProcessStateDTO::Kind kind) {
    return process.state.kind == kind;
  }

  // Runs an agent-side operation on the agent's threads and gives its result.
  template <class T>
  T onAgent(concurrency::Async<T> operation) {
    auto result = std::make_shared<std::optional<T>>();
    auto into = [](concurrency::Async<T> inner, std::shared_ptr<std::optional<T>> out) -> concurrency::Async<void> {
      out->emplace(co_await std::move(inner));
    };
    agent.run(into(std::move(operation), result));
    return std::move(**result);
  }

  qv::test::TemporaryFolder folder;
  qv::testing::AgentUnderTest agent;
  qv::testing::SimulatedDevices devices;
  std::shared_ptr<WorkspaceRegistry> workspaces;
  domain::WorkspaceID project;
  std::shared_ptr<TestOwner> owner = std::make_shared<TestOwner>();
  HeldWaits backoff;
  FastWatchClock watchClock;
  std::shared_ptr<security::InMemoryAuditStorage> audits = std::make_shared<security::InMemoryAuditStorage>();
  std::shared_ptr<processes::ProcessSampler> sampler;
  std::shared_ptr<processes::ProcessObserver> observer;
  std::shared_ptr<processes::ManagedRegistry> registry;
  std::shared_ptr<qv::testing::DeviceSimulator> device;
};

}  // namespace qv::agent::testing
