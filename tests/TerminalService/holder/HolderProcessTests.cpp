// The holder as its own process and what surrounds it: one holder per socket, SIGTERM, starting it
// from the client, its socket paths, the journal's texts and the holders of other versions.
#include <sys/wait.h>

#include <fstream>

#include "TerminalService/ShellLaunch.h"
#include "TerminalService/holder/HolderFixture.h"
#include "TerminalService/holder/HolderLink.h"
#include "TerminalService/holder/HolderPeerPolicy.h"
#include "TerminalService/holder/PreviousHolders.h"

namespace qv::terminal::testing {
namespace {

namespace posix = platform::posix;
namespace Error = HolderClientErrorCase;

// The tests' own program is the agent here: the holder is told to trust it.
std::string trustingTheTests() { return "QUORVANTEL_HOLDER_TRUSTED_PATH=" + *posix::readLink("/proc/self/exe"); }

pid_t startHost(const std::string& socketPath) {
  posix::SpawnRequest request;
  request.executable = QV_HOLDER_HOST;
  request.arguments = {"quorvantel-session-holder", "--session-holder", socketPath};
  request.environment = {"PATH=/usr/bin:/bin", trustingTheTests()};
  request.standardOutput = 2;
  request.standardError = 2;
  return *posix::spawn(request);
}

// Gone, or a zombie nobody collected yet.
bool hasEnded(pid_t process) {
  auto stat = posix::readWholeFile("/proc/" + std::to_string(process) + "/stat");
  if (!stat) return true;
  const auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

int exitStatusOf(pid_t process) {
  auto status = posix::waitpid(process);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

class HolderProcessTest : public HolderFixture {
 protected:
  // The client takes the host for the holder.
  HolderClientResult<HolderClient::Connected> connectToHost() {
    return await(HolderClient::connect(context.get_executor(), socketPath, std::nullopt, "1.2.3",
                                       std::chrono::seconds(2), std::nullopt, {QV_HOLDER_HOST}));
  }
};

// Runs `arguments` with its standard output read back whole.
std::string outputOf(std::vector<std::string> arguments) {
  auto pipe = posix::pipe();
  posix::SpawnRequest request;
  request.executable = arguments.front();
  request.arguments = std::move(arguments);
  request.environment = {"PATH=/usr/bin:/bin"};
  request.standardOutput = pipe->write.get();
  request.standardError = 2;
  const auto child = posix::spawn(request);
  pipe->write.reset();
  if (!child) return "not started";
  auto text = posix::readAll(pipe->read.get());
  (void)posix::waitpid(*child);
  return text.value_or("unreadable");
}

// Sets a variable for the life of the scope.
struct ScopedVariable {
  ScopedVariable(const char* name, const std::string& value) : name(name) {
    if (const char* saved = std::getenv(name)) previous = saved;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (previous) {
      ::setenv(name, previous->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  const char* name;
  std::optional<std::string> previous;
};

TEST_F(HolderProcessTest, OneHolderPerSocketAndSigtermEndsItsSessions) {
  const pid_t first = startHost(socketPath);
  ASSERT_TRUE(eventually([&] { return fs::exists(socketPath); }));
  // A second holder on the same socket gives way (exit 0) while the first keeps it, and the first stays.
  EXPECT_EQ(exitStatusOf(startHost(socketPath)), 0);
  auto connected = connectToHost();
  ASSERT_TRUE(connected) << describe(connected.error());
  EXPECT_EQ(connected->first->holderProcessID(), first);
  auto [terminal, shell] = spawned(*connected->first, this->shell("sleep 100"));
  ::kill(first, SIGTERM);
  EXPECT_EQ(exitStatusOf(first), 0);
  EXPECT_FALSE(fs::exists(socketPath));
  EXPECT_TRUE(fs::exists(socketPath + ".lock"));
  // The shell got SIGHUP.
  ASSERT_TRUE(eventually([&] { return hasEnded(shell); }))
      << posix::readWholeFile("/proc/" + std::to_string(shell) + "/stat").value_or("gone")
      << posix::readWholeFile("/proc/" + std::to_string(shell) + "/status").value_or("");
  ASSERT_TRUE(eventually([&] { return !await(connected->first->isConnected()); }));
}

// An agent that starts right after its predecessor's holder began to end still gets a holder: the new
// one waits for the ending one's lock instead of giving way to a holder that is leaving.
TEST_F(HolderProcessTest, AHolderStartedWhileThePreviousOneEndsTakesTheSocket) {
  const pid_t first = startHost(socketPath);
  ASSERT_TRUE(eventually([&] { return fs::exists(socketPath); }));
  ::kill(first, SIGTERM);
  const pid_t second = startHost(socketPath);
  EXPECT_EQ(exitStatusOf(first), 0);
  auto connected = connectToHost();
  ASSERT_TRUE(connected) << describe(connected.error());
  EXPECT_EQ(connected->first->holderProcessID(), second);
  ::kill(second, SIGTERM);
  EXPECT_EQ(exitStatusOf(second), 0);
}

TEST_F(HolderProcessTest, TheClientStartsTheHolderOnceAndFailsFastWhenItCannot) {
  // The started holder takes the agent's environment, with the launch's trusted agent in place of
  // the one the agent inherited.
  ::setenv("QUORVANTEL_HOLDER_TRUSTED_PATH", "/usr/bin/true", 1);
  auto launch = HolderClient::Launch::make(std::string(QV_HOLDER_HOST), socketPath, false, *posix::readLink("/proc/self/exe"));
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->arguments, (std::vector<std::string>{"quorvantel-session-holder", "--session-holder", socketPath}));
  auto connected = await(HolderClient::connect(context.get_executor(), socketPath, launch, "", std::chrono::seconds(5), std::nullopt));
  ASSERT_TRUE(connected) << describe(connected.error());
  const auto holderProcess = connected->first->holderProcessID();
  ASSERT_TRUE(holderProcess);
  connected->first->disconnect();
  // Nothing held and nobody connected: the holder leaves by itself.
  ASSERT_TRUE(eventually([&] { return ::kill(*holderProcess, 0) != 0; }));

  HolderClient::Launch missing{folder.string() + "/absent", {"quorvantel-session-holder"}, false, std::nullopt};
  auto failed = await(HolderClient::connect(context.get_executor(), socketPath, missing, "", std::chrono::seconds(5), std::nullopt));
  EXPECT_EQ(failed.error(), HolderClientError(Error::unavailable{"posix_spawn 2"}));
  auto nobody = await(HolderClient::connect(context.get_executor(), socketPath, std::nullopt, "", std::chrono::milliseconds(200),
                                            std::nullopt));
  EXPECT_EQ(nobody.error(), HolderClientError(Error::unavailable{"systemCall(\"connect\", code: 2)"}));
  EXPECT_FALSE(HolderClient::Launch::make(std::nullopt, socketPath));
  ::unsetenv("QUORVANTEL_HOLDER_TRUSTED_PATH");
}

TEST(SessionHolderPaths, LongFoldersFallBackToTheRuntimeFolderOnly) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string previous = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  const std::string name = "/holder-1.sock";
  const std::string fits = "/" + std::string(103 - name.size() - 1, 'd');
  const std::string tooLong = fits + "x";
  EXPECT_EQ(SessionHolderPaths::socket(fits), fits + name);
  EXPECT_EQ((fits + name).size(), 103u);
  EXPECT_EQ(SessionHolderPaths::socket(tooLong), "/run/user/1000/quorvantel/holder-1.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(SessionHolderPaths::socket(tooLong), tooLong + name);
  if (saved) ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

TEST(SessionHolderPaths, TheSocketFolderIsThisUsersOwnFolderAndNothingElse) {
  const fs::path folder = fs::temp_directory_path() / ("qv-paths-" + Uuid::random().text().substr(0, 8));
  fs::create_directories(folder / "wide");
  fs::permissions(folder / "wide", fs::perms(0755));
  fs::create_directory_symlink(folder / "wide", folder / "link");
  std::ofstream(folder / "file").put('x');
  struct Case {
    std::string name;
    bool accepted;
  };
  const std::vector<Case> cases{{"missing", true}, {"wide", true}, {"link", false}, {"file", false}};
  for (const auto& test : cases) {
    const auto prepared = SessionHolderPaths::preparePrivateFolder(folder / test.name);
    EXPECT_EQ(prepared.has_value(), test.accepted) << test.name;
    if (!test.accepted) continue;
    auto status = posix::lstat(folder / test.name);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->st_mode & 07777, 0700u) << test.name;
  }
  // The link's folder kept its mode: nothing was done through the link.
  EXPECT_EQ(posix::lstat(folder / "wide")->st_mode & 07777, 0700u);
  if (::geteuid() == 0) {
    fs::create_directory(folder / "foreign");
    ASSERT_EQ(::chown((folder / "foreign").c_str(), 65534, 65534), 0);
    EXPECT_EQ(SessionHolderPaths::preparePrivateFolder(folder / "foreign").error(),
              (folder / "foreign").string() + " belongs to another user");
  }
  fs::remove_all(folder);
}

// With a data folder too deep for a socket address the socket lies in the private runtime folder; a
// shell in a read-only workspace neither sees it nor reaches it, while a process outside does.
TEST_F(HolderProcessTest, ASandboxedShellCannotSeeOrReachTheFallbackSocket) {
  if (!SandboxProfile::isAvailable()) GTEST_SKIP() << "the sandbox tool cannot run here";
  fs::create_directories(folder / "runtime");
  ScopedVariable runtime("XDG_RUNTIME_DIR", (folder / "runtime").string());
  const fs::path holderFolder = folder / std::string(110, 'd') / "session-holder";
  fs::create_directories(holderFolder);
  socketPath = SessionHolderPaths::socket(holderFolder);
  ASSERT_EQ(socketPath, (folder / "runtime/quorvantel/holder-1.sock").string());
  ASSERT_TRUE(SessionHolderPaths::preparePrivateFolder(SessionHolderPaths::folderOf(socketPath)));
  startHolder();
  const std::string probe =
      "[ -e \"$1\" ] && echo seen || echo unseen; ls -A \"$(dirname \"$1\")\" | wc -l; "
      "/usr/bin/python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' \"$1\" "
      "2>/dev/null "
      "&& echo reached || echo unreached";
  EXPECT_EQ(outputOf({"/bin/sh", "-c", probe, "sh", socketPath}), "seen\n1\nreached\n");
  const fs::path workspace = folder / "workspace";
  fs::create_directories(workspace);
  auto sandboxed = SandboxProfile({workspace.string()}, {})
                       .launch("/bin/sh", {.dataFolder = std::nullopt, .holderSocketFolder = holderFolder});
  sandboxed.back() = "-c";
  sandboxed.insert(sandboxed.end(), {probe, "sh", socketPath});
  sandboxed.front() = std::string(SandboxProfile::executable);
  EXPECT_EQ(outputOf(sandboxed), "unseen\n0\nunreached\n");
}

// The holder turns away a peer in a sandbox even when it runs the trusted program, and the agent takes
// nothing on the holder's socket for the holder unless it runs the holder's program.
TEST_F(HolderProcessTest, EachSideRefusesAPeerThatIsNotItsOwnProgramOutsideASandbox) {
  if (!SandboxProfile::isAvailable()) GTEST_SKIP() << "the sandbox tool cannot run here";
  const PTYConfiguration sleeping = sleeper();
  auto plain = spawnShell(sleeping);
  ASSERT_TRUE(plain);
  children.push_back(plain->processID);
  PTYConfiguration sandboxed = sleeping;
  sandboxed.executable = std::string(SandboxProfile::executable);
  sandboxed.arguments = SandboxProfile({folder.string()}, {}).launch("/bin/sleep");
  sandboxed.arguments.back() = "30";
  sandboxed.isSandboxed = true;
  auto inside = spawnShell(sandboxed);
  ASSERT_TRUE(inside);
  children.push_back(inside->processID);
  ASSERT_TRUE(eventually([&] {
    return posix::readLink("/proc/" + std::to_string(inside->shellProcessID) + "/exe")
        .value_or("")
        .ends_with("sleep");
  }));
  const std::string sleepProgram = fs::canonical("/bin/sleep").string();
  const HolderPeerPolicy policy(HolderPeerPolicy::PathRule{{sleepProgram}});
  EXPECT_EQ(policy.evaluateProcess(plain->processID), std::nullopt);
  EXPECT_EQ(policy.evaluateProcess(inside->shellProcessID), HolderPeerPolicy::Refusal::foreignNamespace);
  EXPECT_EQ(HolderPeerPolicy::text(HolderPeerPolicy::Refusal::foreignNamespace),
            "peer runs in another user namespace");
  EXPECT_EQ(HolderPeerPolicy(HolderPeerPolicy::PathRule{{"/bin/true"}}).evaluateProcess(plain->processID),
            HolderPeerPolicy::Refusal::executableDiffers);

  // A program of the same user took the holder's socket: the agent says nothing to it.
  const std::string script =
      "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(1)\n"
      "c,_=s.accept()\nc.settimeout(2)\n"
      "try:\n  print(len(c.recv(100)))\nexcept Exception:\n  print('silent')\n";
  auto [impostor, output] = startPython(script, socketPath);
  ASSERT_TRUE(eventually([&] { return fs::exists(socketPath); }));
  auto connected = connect();
  EXPECT_EQ(connected.error(), HolderClientError(Error::rejected{"holder"}));
  EXPECT_EQ(posix::readAll(output.get()).value_or(""), "0\n");
  (void)posix::waitpid(impostor);
}

TEST(HolderJournal, EventsAndReasons) {
  struct Case {
    HolderClientError error;
    std::string reason;
  };
  const Case cases[] = {
      {Error::unavailable{"posix_spawn 2"}, "not reachable and not started (posix_spawn 2)"},
      {Error::incompatible{std::nullopt}, "another protocol version (unknown)"},
      {Error::incompatible{2}, "another protocol version (2)"},
      {Error::rejected{"peer"}, "the holder did not recognise the agent's signature"},
      {Error::rejected{"busy"}, "the previous agent did not let go of the holder"},
      {Error::rejected{"descriptors"}, "rejected (descriptors)"},
      {Error::rejected{"holder"}, "the program on the holder's socket is not the session holder"},
      {Error::lost{}, "the connection was lost"},
  };
  for (const auto& test : cases) EXPECT_EQ(HolderJournal::reason(test.error), test.reason);
  const auto unavailable = HolderJournal::unavailable(Error::lost{}, Timestamp{});
  EXPECT_EQ(unavailable.title, "The session holder is unavailable: sessions end with the agent");
  EXPECT_EQ(unavailable.level, diagnostics::DiagnosticEvent::Level::warning);

  std::vector<HeldSession> held(3);
  held[1].record.exitCode = 0;
  auto connected = HolderJournal::connected(held, Timestamp{});
  EXPECT_EQ(connected.title, "Connected to the session holder");
  ASSERT_EQ(connected.details.size(), 2u);
  EXPECT_EQ(connected.details[0].value, "3");
  EXPECT_EQ(connected.details[1].name, "finished without the agent");
  EXPECT_EQ(connected.details[1].value, "1");
  EXPECT_EQ(HolderJournal::connected({}, Timestamp{}).details.size(), 1u);
}

TEST_F(HolderProcessTest, HoldersOfOtherVersionsAreListedAndRetired) {
  // A stand-in for an older holder: it listens on holder-2.sock and has two shells.
  const std::string script =
      "import socket,sys,subprocess,time\n"
      "kids=[subprocess.Popen(['sleep','100']) for _ in range(2)]\n"
      "s=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(4)\n"
      "while True:\n  c,_=s.accept()\n  c.close()\n";
  const std::string older = (folder / "holder-2.sock").string();
  posix::SpawnRequest request;
  request.executable = "/usr/bin/python3";
  request.arguments = {"python3", "-c", script, older};
  request.environment = {"PATH=/usr/bin:/bin"};
  request.standardOutput = 2;
  request.standardError = 2;
  const pid_t stand = *posix::spawn(request);
  children.push_back(stand);
  for (const char* name : {"holder-1.sock", "holder-x.sock", "holder-.sock", "holder-3.pid", "holder-01.sock"}) {
    std::ofstream(folder / name).put('x');
  }
  // A stale socket of version 7: nobody listens.
  ASSERT_TRUE(HolderChannel::listen((folder / "holder-007.sock").string(), 1));
  auto search = PreviousHolders::standard(folder.string() + "/");
  ASSERT_TRUE(eventually([&] { return PreviousHolders::childProcessIDs(stand).size() == 2 && fs::exists(older); }));
  const auto candidates = search.socketCandidates();
  EXPECT_EQ(candidates.size(), 2u);
  const auto found = search.find();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (PreviousHolder{2, older, stand, 2}));
  EXPECT_TRUE(fs::exists(folder / "holder-007.sock"));

  PreviousHolder moved = found[0];
  moved.processID = stand + 100000;
  EXPECT_FALSE(search.retire(moved));
  EXPECT_TRUE(search.retire(found[0]));
  int status = 0;
  ASSERT_EQ(::waitpid(stand, &status, 0), stand);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

}  // namespace
}  // namespace qv::terminal::testing
