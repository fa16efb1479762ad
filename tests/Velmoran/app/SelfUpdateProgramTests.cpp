// The self-update as the owner meets it: the real program installed as 0.1.0 in a temporary home, the
// publisher played by the tests' HTTPS stand-in with freshly made keys, and the headless commands.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentCore/updates/AgentInstallation.h"
#include "AgentCore/updates/BundleListing.h"
#include "AgentCore/updates/UpdateState.h"
#include "AgentProgram.h"
#include "ProgramDevices.h"
#include "core/Bytes.h"
#include "deployment/Contour.h"
#include "platform/settings/SettingsStore.h"
#include "support/ProviderStandIn.h"
#include "support/TemporaryFolder.h"
#include "support/TerminalAttachment.h"
#include "support/TestSigningKey.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* publisherKeyID = "stage-test";
constexpr const char* updateKeyID = "release-test";
// Any 32 bytes: no rendezvous node is reached here.
constexpr const char* nodeFingerprint = "HLjmd1QXIO0kdW24Fpimfx6tFbnfqLe75AT2ThNeYS8=";

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string readFile(const fs::path& file) {
  std::ifstream input(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(input), {}};
}

// The build's file at `target`: a hard link where the file system allows one, else a copy.
// A hard link where the program is only run; where it is archived, a copy without debugging sections: every
// link made or removed by a test running beside this one changes the shared file's ctime, which tar takes
// for a file changed as it read it, and the debugging sections would only make the archive larger.
void placeProgram(const fs::path& built, const fs::path& target, bool archived) {
  fs::create_directories(target.parent_path());
  if (archived) {
    const std::string command = "objcopy --strip-debug '" + built.string() + "' '" + target.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    return;
  }
  std::error_code linked;
  fs::create_hard_link(built, target, linked);
  if (linked) fs::copy_file(built, target);
}

struct RunningProcess {
  pid_t pid;
  fs::path executable;
  // The program as it was started (its first argument).
  std::string program;
};

// Processes whose executable lies below `folder`.
std::vector<RunningProcess> processesRunningFrom(const fs::path& folder) {
  std::vector<RunningProcess> found;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator("/proc", failed)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const auto executable = fs::read_symlink(entry.path() / "exe", unreadable);
    if (unreadable || !executable.string().starts_with(folder.string() + "/")) continue;
    const auto arguments = readFile(entry.path() / "cmdline");
    found.push_back({static_cast<pid_t>(std::stol(name)), executable, arguments.substr(0, arguments.find('\0'))});
  }
  return found;
}

// Sends SIGKILL to the agent as soon as the install's folders show the step `isTheStep` recognises.
class KillAtStep {
 public:
  using Step = std::function<bool(const std::string& folder, const inotify_event& event)>;

  KillAtStep(const fs::path& root, pid_t agent, Step isTheStep) : agent_(agent), isTheStep_(std::move(isTheStep)) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const auto mask = IN_CREATE | IN_MOVED_TO | IN_DELETE;
    folders_[::inotify_add_watch(fd_, root.c_str(), mask)] = "root";
    folders_[::inotify_add_watch(fd_, (root / "versions").c_str(), mask)] = "versions";
    watcher_ = std::thread([this] { watch(); });
  }
  ~KillAtStep() {
    done_ = true;
    watcher_.join();
    ::close(fd_);
  }
  bool killed() const { return killed_; }

 private:
  void watch() {
    alignas(inotify_event) char buffer[4096];
    while (!done_ && !killed_) {
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      const ssize_t count = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t offset = 0; offset < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if (!killed_ && isTheStep_(folders_[event->wd], *event)) {
          ::kill(agent_, SIGKILL);
          killed_ = true;
        }
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  pid_t agent_;
  Step isTheStep_;
  int fd_ = -1;
  std::map<int, std::string> folders_;
  std::atomic<bool> done_{false};
  std::atomic<bool> killed_{false};
  std::thread watcher_;
};

class SelfUpdateProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string stage = R"({"apiHost": "127.0.0.1:)" + std::to_string(publisher.port()) +
                              R"(", "nodeHost": "n.example.org", "nodeFingerprint": ")" + nodeFingerprint +
                              R"(", "publisherKeys": {")" + publisherKeyID + R"(": ")" +
                              publisherKey.publicKeyBase64() + R"("}, "updateKeys": {")" + updateKeyID +
                              R"(": ")" + updateKey.publicKeyBase64() + R"("}})";
    writeFile(deploymentFile(), R"({"site": "https://example.org", "supportAddress": "s@example.org", "stage": )" +
                                    stage + R"(, "production": )" + stage + "}");
    installFresh();
  }

  void TearDown() override {
    // The relaunched agent and any holder started from the install end with the test.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const auto running = processesRunningFrom(folder.path());
      if (running.empty()) return;
      for (const auto& process : running) ::kill(process.pid, attempt < 25 ? SIGTERM : SIGKILL);
      std::this_thread::sleep_for(200ms);
    }
  }

  fs::path home() const { return folder.path() / "home"; }
  fs::path deploymentFile() const { return folder.path() / "deployment.json"; }
  fs::path root() const { return home() / "data" / "quorvantel-agent"; }
  fs::path dataFolder() const { return home() / "data" / "Quorvantel Agent"; }
  fs::path launchPath() const { return root() / "current" / "bin" / "quorvantel-agent"; }
  std::string current() const { return fs::read_symlink(root() / "current").string(); }

  // A version folder of this build's program, as the install and the publisher make it.
  static void fillBundle(const fs::path& bundle, const std::string& version, bool archived = false) {
    placeProgram(QV_AGENT_PROGRAM, bundle / "bin" / "quorvantel-agent", archived);
    placeProgram(QV_HOLDER_PROGRAM, bundle / "bin" / "quorvantel-session-holder", archived);
    placeProgram(QV_DESKTOP_SHELL_MODULE, bundle / "bin" / "quorvantel-desktop-shell.so", archived);
    placeProgram(QV_IMAGE_HELPER_PROGRAM, bundle / "bin" / "quorvantel-image-helper", archived);
    writeFile(bundle / "share" / "about.txt", "the agent " + version + "\n");
    writeFile(bundle / "version.json",
              R"({"identifier": "com.korvell.quorvantel.agent", "version": ")" + version + "\"}");
  }

  // The first install of 0.1.0, as scripts/install makes it; whatever the install held before is gone.
  void installFresh() {
    fs::remove_all(root());
    fillBundle(root() / "versions" / "0.1.0", "0.1.0");
    fs::create_symlink("versions/0.1.0", root() / "current");
  }

  // The publisher's signed archive of a version folder at /a/<name>; its address and digest.
  std::pair<std::string, std::string> publishBundle(const std::string& version, const std::string& name) {
    const auto bundle = folder.path() / "published" / name;
    fillBundle(bundle, version, /*archived=*/true);
    const auto listing = agent::BundleListing::make(bundle);
    EXPECT_TRUE(listing);
    writeFile(bundle / "signature.json",
              agent::BundleListing::encodeSignature(
                  {updateKeyID, *listing, base64Encode(updateKey.sign(*listing).span())}));
    const auto archive = publisher.folder() / name;
    // Compressed: a sanitizer build's agent, mostly zero-filled data, would otherwise outgrow the largest
    // artifact an update accepts.
    const std::string command = "tar -C '" + bundle.string() + "' -I 'gzip -1' -cf '" + archive.string() +
                                "' bin share version.json signature.json";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    routes.push_back(R"({"target": "/a/)" + name + R"(", "file": ")" + archive.string() + R"(", "bodySize": )" +
                     std::to_string(fs::file_size(archive)) + "}");
    publisher.setRoutes("[" + joinedRoutes() + "]");
    return {publisher.url("/a/" + name), *agent::ArtifactDigest::sha256(archive)};
  }

  // The manifest the stand-in serves: this body signed with the publisher's key.
  void publishManifest(const std::string& body) { publishEnvelope(publisherKeyID, body, publisherKey.sign(body)); }

  void publishEnvelope(const std::string& keyID, const std::string& body, const Bytes& signature) {
    const std::string envelope = R"({"keyId": ")" + keyID + R"(", "body": ")" +
                                 base64Encode(Bytes::fromText(body).span()) + R"(", "signature": ")" +
                                 base64Encode(signature.span()) + "\"}";
    writeFile(publisher.folder() / "manifest.json", envelope);
    std::erase_if(routes, [](const std::string& route) { return route.find("/manifest.json") != std::string::npos; });
    routes.push_back(R"({"target": "/manifest.json", "file": ")" + (publisher.folder() / "manifest.json").string() +
                     R"(", "bodySize": )" + std::to_string(envelope.size()) + "}");
    publisher.setRoutes("[" + joinedRoutes() + "]");
  }

  static std::string manifestOffering(const std::string& releases, int version = 1,
                                      const std::string& notice = "n1",
                                      std::string_view contour = rawValue(deployment::currentContour())) {
    return R"({"version": )" + std::to_string(version) + R"(, "issuedAt": "2026-12-01T12:00:00Z", "contour": ")" +
           std::string(contour) + R"(", "releases": [)" + releases +
           R"(], "advisories": [{"id": ")" + notice + R"(", "zone": "all", "level": "maintenance", "startsAt": "2026-01-01T00:00:00Z",)"
           R"( "endsAt": "2036-01-01T00:00:00Z", "title": "Planned maintenance", "body": "Pushes may be late."}]})";
  }
  static std::string release(const std::string& version, const std::pair<std::string, std::string>& artifact) {
    return R"({"platform": "linux", "version": ")" + version + R"(", "url": ")" + artifact.first +
           R"(", "sha256": ")" + artifact.second + "\"}";
  }

  AgentProgram startInstalled() {
    return AgentProgram(home(), {"--headless", "--deployment", deploymentFile().string()}, launchPath().string());
  }

  // Asks "update" until its line matches `wanted` (a failure line ends the wait); the last line seen.
  static std::string askUntil(AgentProgram& agent, const std::string& wanted, std::chrono::seconds limit = 180s) {
    const std::regex expression(wanted);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto from = agent.lineCount();
      agent.type("update");
      if (auto line = agent.waitForLine("^update: .*", 60s, from)) last = *line;
      if (std::regex_search(last, expression) || last.starts_with("update: failed")) return last;
      std::this_thread::sleep_for(1s);
    }
    return last;
  }

  // The line a command answers with.
  static std::string answer(AgentProgram& agent, const std::string& command, const std::string& pattern) {
    const auto from = agent.lineCount();
    agent.type(command);
    return agent.waitForLine(pattern, 120s, from).value_or("(no answer to " + command + ")");
  }

  int requestsFor(const std::string& target) const {
    int count = 0;
    for (const auto& request : publisher.requests())
      if (request.find(R"("target": ")" + target + "\"") != std::string::npos) ++count;
    return count;
  }

  // What the stand-in was asked and what the agent's diagnostic log says, for a failure's message.
  std::string diagnosis() const {
    std::string text = "requests:\n";
    for (const auto& request : publisher.requests()) text += request + "\n";
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(dataFolder() / "diagnostics", missing))
      if (entry.path().extension() == ".log") text += readFile(entry.path());
    return text;
  }

  // The agent an update restart started from versions/<version>, once it runs (within a minute). A process
  // caught in its exec already shows the new executable but no arguments yet.
  std::optional<RunningProcess> relaunchedAgent(const std::string& version) const {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto running = processesRunningFrom(root() / "versions" / version);
      std::erase_if(running, [](const auto& process) {
        return process.executable.filename() != "quorvantel-agent" || process.program.empty();
      });
      if (!running.empty()) return running.front();
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }

  // The first line of the diagnostic log, from the header of process `pid` on, that matches `pattern`
  // (within a minute); its first group when it has one. The header itself is the first line looked at.
  std::optional<std::string> loggedBy(pid_t pid, const std::string& pattern) const {
    const std::string process = "\u00b7 process " + std::to_string(pid) + " \u00b7";
    const std::regex expression(pattern);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      // One file a day, so their names sort in time.
      std::vector<fs::path> files;
      std::error_code missing;
      for (const auto& entry : fs::directory_iterator(dataFolder() / "diagnostics", missing))
        if (entry.path().extension() == ".log") files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      bool started = false;
      for (const auto& file : files) {
        std::istringstream lines(readFile(file));
        for (std::string line; std::getline(lines, line);) {
          started = started || line.find(process) != std::string::npos;
          std::smatch match;
          if (started && std::regex_search(line, match, expression))
            return match.size() > 1 ? match[1].str() : line;
        }
      }
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }

  std::string joinedRoutes() const {
    std::string text;
    for (const auto& route : routes) text += (text.empty() ? "" : ", ") + route;
    return text;
  }

  qv::test::TemporaryFolder folder;
  qv::test::ProviderStandIn publisher;
  qv::test::TestSigningKey publisherKey;
  qv::test::TestSigningKey updateKey;
  std::vector<std::string> routes;
};

TEST_F(SelfUpdateProgramTest, ANewerBuildIsFetchedInstalledRolledBackAndRestartedIntoFromTheSamePath) {
  const auto artifact = publishBundle("0.2.0", "agent-0.2.0.tar.gz");
  // The running version itself is never offered.
  publishManifest(manifestOffering(release("0.2.0", artifact) + ", " + release("0.1.0", artifact)));
  auto agent = startInstalled();
  ASSERT_TRUE(agent.waitForLine(readyLine)) << agent.printed();

  ASSERT_EQ(askUntil(agent, "0.2.0 is ready to install"), "update: 0.2.0 is ready to install") << diagnosis();
  EXPECT_TRUE(answer(agent, "notices", R"(^  \[n1\] .*)").starts_with("  [n1] Planned maintenance (until "))
      << agent.printed();

  EXPECT_EQ(answer(agent, "update install", "^update: .*"),
            "update: 0.2.0 is installed; restart to run it (update restart) (update rollback restores the previous "
            "version)");
  EXPECT_EQ(current(), "versions/0.2.0");
  EXPECT_EQ(answer(agent, "update rollback", "^update: .*"),
            "update: rolled back to the previous version; restart to run it (update restart)");
  EXPECT_EQ(current(), "versions/0.1.0");
  EXPECT_TRUE(fs::exists(root() / "versions" / "0.2.0")) << "the rolled-back version stays until replaced";

  ASSERT_EQ(askUntil(agent, "0.2.0 is ready to install"), "update: 0.2.0 is ready to install") << agent.printed();
  EXPECT_EQ(requestsFor("/a/agent-0.2.0.tar.gz"), 2);
  ASSERT_TRUE(answer(agent, "update install", "^update: .*").starts_with("update: 0.2.0 is installed"));
  agent.type("update restart");
  ASSERT_TRUE(exitedCleanly(agent.waitForExit(60s))) << agent.printed();

  // The next agent runs 0.2.0, started as the same path through `current`.
  const auto relaunched = relaunchedAgent("0.2.0");
  ASSERT_TRUE(relaunched) << agent.printed();
  EXPECT_EQ(relaunched->program, launchPath().string());
  // Its diagnostic log names the version it runs as.
  const auto header = loggedBy(relaunched->pid, ".*");
  ASSERT_TRUE(header) << diagnosis();
  EXPECT_NE(header->find(" 0.2.0 "), std::string::npos) << *header;
}

// A running terminal holds an install back until the owner insists; the relaunched agent then serves the
// same shell, which the session holder kept meanwhile.
TEST_F(SelfUpdateProgramTest, ATerminalHoldsTheInstallBackUntilForcedAndOutlivesTheRelaunch) {
  const auto artifact = publishBundle("0.2.0", "agent-0.2.0.tar.gz");
  publishManifest(manifestOffering(release("0.2.0", artifact)));
  fs::create_directories(home() / "project");
  const auto workspace = addWorkspace(home(), home() / "project", "Project", domain::AccessPolicy::readWrite);
  qv::testing::SimulatedDevices devices;
  qv::testing::SimulatedDevice phone;
  pairThenQuit(home(), devices, phone, {"--headless", "--deployment", deploymentFile().string()},
               launchPath().string());
  if (HasFatalFailure()) return;

  auto agent = startInstalled();
  addressWhenReady(agent, phone);
  if (HasFatalFailure()) return;
  auto device = devices.greeted(phone);
  auto opened = devices.await(device->request<contracts::TerminalSessionDTO>(
      wire::MessageType::openTerminal, contracts::OpenSessionRequest{workspace.rawValue, std::nullopt, {80, 24}}));
  ASSERT_TRUE(opened) << opened.error().text() << "\n" << agent.printed();
  // The shell's process id, which only the same shell prints again; `round` tells this answer from a replayed one.
  const auto shellOf = [&](qv::testing::DeviceSimulator& simulator, const std::string& round) {
    auto stream = devices.await(simulator.stream(wire::MessageType::attachTerminal,
                                                 contracts::AttachSessionRequest{opened->id, std::nullopt, true, true}));
    if (!stream) throw std::runtime_error(stream.error().text());
    qv::testing::Screen screen;
    EXPECT_TRUE(qv::testing::typeInto(devices, simulator, **stream, "echo shell-$$-" + round + "\n"));
    std::smatch match;
    qv::testing::readUntil(devices, **stream, screen, [&](const qv::testing::Screen& shown) {
      return std::regex_search(shown.output, match, std::regex("shell-([0-9]+)-" + round + "\r\n"));
    });
    return match.size() > 1 ? match[1].str() : std::string();
  };
  const auto shell = shellOf(*device, "before");
  ASSERT_FALSE(shell.empty());

  ASSERT_EQ(askUntil(agent, "0.2.0 is ready to install"), "update: 0.2.0 is ready to install") << diagnosis();
  EXPECT_EQ(answer(agent, "update install", "^update: .*"),
            "update: failed for 0.2.0: sessionsActive: 1 sessions would end");
  EXPECT_EQ(current(), "versions/0.1.0");
  ASSERT_TRUE(answer(agent, "update install --force", "^update: .*").starts_with("update: 0.2.0 is installed"))
      << agent.printed();
  EXPECT_EQ(current(), "versions/0.2.0");
  agent.type("update restart");
  ASSERT_TRUE(exitedCleanly(agent.waitForExit(60s))) << agent.printed();

  // The relaunched agent's output goes nowhere; its diagnostic log says where it listens.
  const auto relaunched = relaunchedAgent("0.2.0");
  ASSERT_TRUE(relaunched) << agent.printed();
  const auto port = loggedBy(relaunched->pid, "The agent accepts connections \u2014 port: ([0-9]+)");
  ASSERT_TRUE(port) << diagnosis();
  phone.port = static_cast<std::uint16_t>(std::stoi(*port));
  auto again = devices.greeted(phone);
  const auto sessions = listedSessions(devices, *again);
  ASSERT_EQ(sessions.size(), 1u) << diagnosis();
  EXPECT_EQ(sessions[0].id, opened->id);
  EXPECT_EQ(shellOf(*again, "after"), shell);
  devices.closeAll();
}

TEST_F(SelfUpdateProgramTest, NoticesComeFromTheVerifiedManifestAndADismissalOrAVersionFloorOutlivesARestart) {
  publishManifest(manifestOffering("", 2, "n2"));
  {
    auto agent = startInstalled();
    ASSERT_TRUE(agent.waitForLine(readyLine)) << agent.printed();
    EXPECT_EQ(askUntil(agent, "up to date"), "update: up to date") << agent.printed();
    EXPECT_TRUE(answer(agent, "notices", R"(^  \[n2\] .*)").starts_with("  [n2] Planned maintenance (until "))
        << agent.printed();
    EXPECT_EQ(answer(agent, "dismiss n2", "^notices: .*"), "notices: none");
    agent.type("quit");
    ASSERT_TRUE(exitedCleanly(agent.waitForExit(60s))) << agent.printed();
  }
  {
    auto agent = startInstalled();
    ASSERT_TRUE(agent.waitForLine(readyLine)) << agent.printed();
    EXPECT_EQ(askUntil(agent, "up to date"), "update: up to date") << "the cached manifest is in force";
    EXPECT_EQ(answer(agent, "notices", "^notices: .*"), "notices: none") << "dismissed for good";
    agent.type("quit");
    ASSERT_TRUE(exitedCleanly(agent.waitForExit(60s))) << agent.printed();
  }
  // An older manifest, validly signed, is refused even once the cache file is damaged.
  publishManifest(manifestOffering("", 1, "n1"));
  writeFile(dataFolder() / "service-manifest.json", "{ damaged");
  const auto asked = requestsFor("/manifest.json");
  auto agent = startInstalled();
  ASSERT_TRUE(agent.waitForLine(readyLine)) << agent.printed();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (requestsFor("/manifest.json") == asked && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_GT(requestsFor("/manifest.json"), asked);
  EXPECT_EQ(answer(agent, "update", "^update: .*"), "update: not checked") << "no manifest is in force";
  EXPECT_EQ(answer(agent, "notices", "^notices: .*"), "notices: none") << agent.printed();
}

// Manifests the agent must not believe: each is refused with its reason in the diagnostic log, and nothing
// of it is in force.
TEST_F(SelfUpdateProgramTest, ATamperedForeignOrWronglySignedManifestIsRefusedWithItsReason) {
  const auto body = manifestOffering("");
  auto tampered = body;
  tampered.replace(tampered.find("Planned"), 7, "Nothing");
  const std::string otherContour =
      deployment::currentContour() == deployment::Contour::production ? "stage" : "production";
  const auto foreign = manifestOffering("", 1, "n1", otherContour);
  qv::test::TestSigningKey unlisted;
  const struct {
    const char* name;
    std::function<void()> publish;
    std::string reason;
  } cases[] = {
      {"tampered body", [&] { publishEnvelope(publisherKeyID, tampered, publisherKey.sign(body)); },
       "invalid signature"},
      {"unknown key", [&] { publishEnvelope("unlisted", body, unlisted.sign(body)); }, "unknown key id unlisted"},
      {"listed key's id, another key's signature",
       [&] { publishEnvelope(publisherKeyID, body, unlisted.sign(body)); }, "invalid signature"},
      {"another contour", [&] { publishManifest(foreign); }, "issued for contour " + otherContour},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    test.publish();
    // A first start, which asks the publisher at once rather than when the last check says.
    fs::remove_all(dataFolder());
    auto agent = startInstalled();
    ASSERT_TRUE(agent.waitForLine(readyLine)) << agent.printed();
    EXPECT_EQ(loggedBy(agent.pid(), "service manifest rejected \u2014 reason: (.*)$"), test.reason) << diagnosis();
    EXPECT_EQ(answer(agent, "update", "^update: .*"), "update: not checked");
    EXPECT_EQ(answer(agent, "notices", "^notices: .*"), "notices: none");
    agent.type("quit");
    ASSERT_TRUE(exitedCleanly(agent.waitForExit(60s))) << agent.printed();
  }
}

TEST_F(SelfUpdateProgramTest, WithContactTurnedOffThePublisherIsNeverAsked) {
  publishManifest(manifestOffering(""));
  // The owner's choice, made as the settings make it, in a data folder as private as the agent makes it.
  fs::create_directories(dataFolder());
  fs::permissions(dataFolder(), fs::perms::owner_all);
  // The stored flag says that contact is turned off.
  platform::FileSettingsStore(dataFolder() / "settings.json").set("liveops.publisherContact", true);
  auto agent = startInstalled();
  ASSERT_TRUE(agent.waitForLine(readyLine)) << agent.printed();
  EXPECT_EQ(answer(agent, "update", "^update: .*"), "update: not checked") << agent.printed();
  EXPECT_EQ(answer(agent, "notices", "^notices: .*"), "notices: none") << agent.printed();
  agent.type("quit");
  ASSERT_TRUE(exitedCleanly(agent.waitForExit(60s))) << agent.printed();
  EXPECT_TRUE(publisher.requests().empty()) << publisher.requests().front();
}

TEST_F(SelfUpdateProgramTest, AnArtifactThatFailsItsDigestIsRefusedForTheRunAfterOneRequest) {
  auto artifact = publishBundle("0.2.0", "agent-0.2.0.tar.gz");
  artifact.second = std::string(64, 'a');
  publishManifest(manifestOffering(release("0.2.0", artifact)));
  auto agent = startInstalled();
  ASSERT_TRUE(agent.waitForLine(readyLine)) << agent.printed();

  EXPECT_EQ(askUntil(agent, "digestMismatch"), "update: failed for 0.2.0: digestMismatch") << agent.printed();
  EXPECT_EQ(askUntil(agent, "digestMismatch"), "update: failed for 0.2.0: digestMismatch");
  EXPECT_EQ(requestsFor("/a/agent-0.2.0.tar.gz"), 1);
  EXPECT_EQ(current(), "versions/0.1.0");
}

// What each step of an install and of a rollback shows in the install's folders, in order.
struct KillCase {
  const char* name;
  bool rollBack;
  std::function<bool(const std::string& folder, const inotify_event& event)> step;
};

bool named(const inotify_event& event, std::string_view prefix) {
  return event.len > 0 && std::string_view(event.name).starts_with(prefix);
}

TEST_F(SelfUpdateProgramTest, AKillAtAnyStepOfAnInstallOrARollbackLeavesAVersionThatStarts) {
  const auto artifact = publishBundle("0.2.0", "agent-0.2.0.tar.gz");
  publishManifest(manifestOffering(release("0.2.0", artifact)));
  const KillCase cases[] = {
      {"new version moved in", false,
       [](const std::string& folder, const inotify_event& event) {
         return folder == "versions" && (event.mask & IN_MOVED_TO) && named(event, "0.2.0");
       }},
      {"new link made", false,
       [](const std::string& folder, const inotify_event& event) {
         return folder == "root" && (event.mask & IN_CREATE) && named(event, ".current-");
       }},
      {"link switched", false,
       [](const std::string& folder, const inotify_event& event) {
         return folder == "root" && (event.mask & IN_MOVED_TO) && named(event, "current");
       }},
      {"rollback link made", true,
       [](const std::string& folder, const inotify_event& event) {
         return folder == "root" && (event.mask & IN_CREATE) && named(event, ".current-");
       }},
      {"rollback link switched", true,
       [](const std::string& folder, const inotify_event& event) {
         return folder == "root" && (event.mask & IN_MOVED_TO) && named(event, "current");
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    installFresh();
    {
      auto agent = startInstalled();
      ASSERT_TRUE(agent.waitForLine(readyLine)) << agent.printed();
      ASSERT_EQ(askUntil(agent, "0.2.0 is ready to install"), "update: 0.2.0 is ready to install") << agent.printed();
      if (test.rollBack) {
        ASSERT_TRUE(answer(agent, "update install", "^update: .*").starts_with("update: 0.2.0 is installed"));
      }
      KillAtStep kill(root(), agent.pid(), test.step);
      agent.type(test.rollBack ? "update rollback" : "update install");
      const auto status = agent.waitForExit(60s);
      ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << agent.printed();
      EXPECT_TRUE(kill.killed());
    }
    const auto version = agent::AgentInstallation::versionFile(root() / current());
    ASSERT_TRUE(version) << current();
    EXPECT_EQ(root() / current(), root() / "versions" / version->version);

    auto next = startInstalled();
    EXPECT_TRUE(next.waitForLine(readyLine)) << next.printed();
    next.type("quit");
    EXPECT_TRUE(exitedCleanly(next.waitForExit(60s))) << next.printed();
  }
}

}  // namespace
}  // namespace qv::app
