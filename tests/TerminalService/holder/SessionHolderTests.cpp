// The session holder in process with the agent's client over its real socket: the handshake and its
// refusals, spawns, exits, hand-offs and crashes with their numbering, release, and the idle rule.
#include <sys/socket.h>

#include "TerminalService/holder/HolderFixture.h"

namespace qv::terminal::testing {
namespace {

namespace Error = HolderClientErrorCase;
namespace posix = platform::posix;

// A raw connection that says `hello` and gives the first answer.
std::optional<HolderMessage> rawHello(const std::string& socketPath, std::optional<std::int64_t> version) {
  auto socket = HolderChannel::connect(socketPath);
  if (!socket) return std::nullopt;
  HolderChannel channel(std::move(*socket));
  HolderMessage hello;
  hello.kind = HolderMessageKind::hello;
  hello.version = version;
  if (!channel.send(encodeHolderMessage(hello)->span())) return std::nullopt;
  for (;;) {
    auto frame = channel.nextFrame();
    if (!frame) return std::nullopt;
    if (*frame) return decodeHolderMessage((*frame)->payload.span());
    if (!channel.fill()) return std::nullopt;
  }
}

using SessionHolderTest = HolderFixture;

TEST_F(SessionHolderTest, HandshakeRefusalsAndBusy) {
  startHolder();
  for (const auto& [version, reason] : {std::pair<std::optional<std::int64_t>, std::string>{2, "protocol 2 is not 1"},
                                        {std::nullopt, "protocol 0 is not 1"}}) {
    // The refused connection before this one may not have ended yet: then this one is busy.
    std::optional<HolderMessage> answer;
    ASSERT_TRUE(eventually([&] {
      answer = rawHello(socketPath, version);
      return answer && answer->kind != HolderMessageKind::busy;
    }));
    EXPECT_EQ(answer->kind, HolderMessageKind::refused);
    EXPECT_EQ(answer->reason, reason);
    EXPECT_EQ(answer->version, 1);
  }
  auto first = connect();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->second.empty());
  // A second agent is turned away until the first lets go, and the first keeps working.
  auto second = connect(std::chrono::milliseconds(300));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), HolderClientError(Error::rejected{"busy"}));
  EXPECT_TRUE(await(first->first->isConnected()));
  auto [descriptor, process] = spawned(*first->first, shell("sleep 100"));
  EXPECT_GT(process, 0);
  first->first->disconnect();
  ASSERT_TRUE(eventually([&] { return !await(first->first->isConnected()); }));
  auto third = connect();
  ASSERT_TRUE(third) << describe(third.error());
  EXPECT_EQ(third->second.size(), 1u);
}

TEST_F(SessionHolderTest, SpawnFailuresAndExitCodes) {
  startHolder();
  auto connected = connect();
  ASSERT_TRUE(connected);
  auto& client = *connected->first;
  collectExits(client);
  EXPECT_EQ(await(client.spawn(shell("true", 4097, 0))).error(), HolderClientError(Error::rejected{"size"}));
  auto missing = shell("true");
  missing.executable = folder.string() + "/no-such-shell";
  EXPECT_EQ(await(client.spawn(missing)).error(), HolderClientError(Error::rejected{"shellUnavailable"}));

  auto exiting = shell("exit 3");
  auto [exitingTerminal, exitingProcess] = spawned(client, exiting);
  EXPECT_EQ(waitForExit(exiting.id), 3);
  auto killed = shell("sleep 100");
  auto [killedTerminal, killedProcess] = spawned(client, killed);
  ::kill(killedProcess, SIGKILL);
  EXPECT_EQ(waitForExit(killed.id), 137);
  // An exit reported to an attached agent leaves the child for its release.
  EXPECT_TRUE(*posix::hasEnded(killedProcess));
  client.release(killed.id);
  ASSERT_TRUE(eventually([&] { return !posix::hasEnded(killedProcess).has_value(); }));
  EXPECT_EQ(await(holder->heldCount()), 1u);
}

TEST_F(SessionHolderTest, AHandOffContinuesWhereTheAgentStopped) {
  startHolder();
  auto connected = connect();
  ASSERT_TRUE(connected);
  auto& client = *connected->first;
  auto request = shell("read line; echo got-$line; sleep 100");
  auto [terminal, process] = spawned(client, request);
  client.reserve(request.id, 5000);
  client.reserve(request.id, 10);
  HolderHandoff handoff{request.id, 120, {{118, Bytes::fromText("one ")}, {119, Bytes::fromText("two ")}}, false,
                        Bytes::fromText("{\"handed\":1}")};
  ASSERT_TRUE(await(client.detach({handoff})));
  client.disconnect();
  ASSERT_EQ(::write(terminal.get(), "x\n", 2), 2);

  // A hello takes the buffers: look only once the output had time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto again = connect();
  ASSERT_TRUE(again);
  std::optional<HeldSessionRecord> record = again->second.at(0).record;
  EXPECT_NE(joined(record->chunks).find("got-x"), std::string::npos);
  EXPECT_EQ(record->processID, process);
  EXPECT_TRUE(record->handedOff);
  EXPECT_FALSE(record->dropped);
  EXPECT_EQ(record->metadata, handoff.metadata);
  ASSERT_GE(record->chunks.size(), 3u);
  EXPECT_EQ(record->chunks[0].sequence, 118u);
  EXPECT_EQ(record->chunks[1].sequence, 119u);
  EXPECT_EQ(record->chunks[2].sequence, 120u);
  EXPECT_EQ(record->nextSequence, 120u + record->chunks.size() - 2);
  EXPECT_EQ(record->columns, 80);
}

TEST_F(SessionHolderTest, AnAgentThatVanishesLeavesOutputNumberedFromItsCeiling) {
  startHolder();
  auto connected = connect();
  ASSERT_TRUE(connected);
  auto& client = *connected->first;
  auto request = shell("read line; echo got-$line; sleep 100");
  auto [terminal, process] = spawned(client, request);
  client.reserve(request.id, 3000);  // lower than the spawn's: no change
  auto zero = shell("read line; echo zero-$line; sleep 100", 0);
  auto [zeroTerminal, zeroProcess] = spawned(client, zero);
  client.disconnect();
  ASSERT_EQ(::write(terminal.get(), "y\n", 2), 2);
  ASSERT_EQ(::write(zeroTerminal.get(), "z\n", 2), 2);

  // A welcome that cannot be sent keeps what the holder buffered.
  ASSERT_TRUE(eventually([&] {
    return await(holder->heldCount()) == 2u;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    auto socket = HolderChannel::connect(socketPath);
    ASSERT_TRUE(socket);
    HolderChannel deaf(std::move(*socket));
    ::shutdown(deaf.socket(), SHUT_RD);
    HolderMessage hello;
    hello.kind = HolderMessageKind::hello;
    hello.version = 1;
    ASSERT_TRUE(deaf.send(encodeHolderMessage(hello)->span()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  std::map<Uuid, HeldSessionRecord> records;
  std::optional<HolderClient::Connected> again;
  ASSERT_TRUE(eventually([&] {
    auto attempt = connect();
    if (attempt) again = std::move(*attempt);
    return attempt.has_value();
  }));
  for (auto& held : again->second) records.emplace(held.record.id, held.record);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(joined(records[request.id].chunks).find("got-y"), std::string::npos);
  EXPECT_NE(joined(records[zero.id].chunks).find("zero-z"), std::string::npos);
  for (const auto& [id, first] : {std::pair{request.id, 4097ull}, std::pair{zero.id, 1ull}}) {
    const auto& record = records[id];
    EXPECT_TRUE(record.dropped);
    EXPECT_FALSE(record.handedOff);
    EXPECT_EQ(record.chunks.front().sequence, first);
    EXPECT_EQ(record.nextSequence, record.chunks.back().sequence + 1);
  }
}

TEST_F(SessionHolderTest, ReleasedSessionsAreNotListedAndLeaveWithTheirChild) {
  auto options = noIdleExit();
  options.exitsWhenIdle = true;
  options.idleExitAfter = std::chrono::hours(1);
  startHolder(options);
  auto connected = connect();
  ASSERT_TRUE(connected);
  auto& client = *connected->first;
  auto request = shell("sleep 100");
  auto [terminal, process] = spawned(client, request);
  client.release(request.id);
  client.disconnect();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(idled);
  auto again = connect();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->second.empty());
  again->first->disconnect();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(process, SIGKILL);
  // The last session gone and nobody connected: the holder stops at once and removes its socket.
  ASSERT_TRUE(eventually([&] { return idled.load(); }));
  EXPECT_FALSE(fs::exists(socketPath));
}

TEST_F(SessionHolderTest, AHolderNobodyReachesStopsAfterItsIdleTime) {
  auto options = noIdleExit();
  options.exitsWhenIdle = true;
  options.idleExitAfter = std::chrono::milliseconds(200);
  startHolder(options);
  EXPECT_TRUE(fs::exists(socketPath));
  ASSERT_TRUE(eventually([&] { return idled.load(); }, std::chrono::milliseconds(3000)));
  EXPECT_FALSE(fs::exists(socketPath));
}

TEST_F(SessionHolderTest, AConnectionAtTheIdleTimeKeepsTheHolder) {
  auto options = noIdleExit();
  options.exitsWhenIdle = true;
  options.idleExitAfter = std::chrono::milliseconds(300);
  startHolder(options);
  auto connected = connect();
  ASSERT_TRUE(connected);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(idled);
  // Hello without a shell, then gone: nothing to keep.
  connected->first->disconnect();
  ASSERT_TRUE(eventually([&] { return idled.load(); }, std::chrono::milliseconds(3000)));
}

TEST_F(SessionHolderTest, AnotherExecutableIsRefusedEvenWhileAnAgentIsAttached) {
  auto options = noIdleExit();
  auto own = posix::readLink("/proc/self/exe");
  ASSERT_TRUE(own);
  options.peers = HolderPeerPolicy(HolderPeerPolicy::PathRule{{*own}});
  startHolder(options);
  auto connected = connect();
  ASSERT_TRUE(connected) << describe(connected.error());
  const std::string script =
      "import socket,sys,struct\n"
      "s=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
      "h=s.recv(8)\nn=struct.unpack('>I',h[:4])[0]\nb=b''\n"
      "while len(b)<n: b+=s.recv(n-len(b))\nsys.stdout.write(b.decode())\n";
  auto [child, output] = startPython(script, socketPath);
  auto answer = posix::readAll(output.get());
  (void)posix::waitpid(child);
  ASSERT_TRUE(answer);
  auto message = decodeHolderMessage(Bytes::fromText(*answer).span());
  ASSERT_TRUE(message) << *answer;
  EXPECT_EQ(message->kind, HolderMessageKind::refused);
  EXPECT_EQ(message->reason, "peer");
  EXPECT_TRUE(await(connected->first->isConnected()));
}

TEST(HolderPeerPolicy, TheHolderAdmitsItsOwnProgramAndTheAbsolutePathsItsAgentListed) {
  const auto own = posix::readLink("/proc/self/exe");
  ASSERT_TRUE(own);
  const std::string variable(HolderPeerPolicy::trustedPathVariable);
  struct Case {
    std::string listed;
    std::vector<std::string> admitted;
  };
  const std::vector<Case> cases{
      {"", {*own}},
      {"/usr/bin/env", {*own, "/usr/bin/env"}},
      {"/usr/bin/env:/bin/sh", {*own, "/usr/bin/env", std::filesystem::canonical("/bin/sh").string()}},
      // Relative, empty and missing entries name nobody.
      {"usr/bin/env::/no/such/program:/usr/bin/env", {*own, "/usr/bin/env"}},
  };
  for (const auto& test : cases) {
    const auto policy = HolderPeerPolicy::fromEnvironment({{variable, test.listed}});
    EXPECT_EQ(policy.rule(), HolderPeerPolicy::Rule(HolderPeerPolicy::PathRule{test.admitted})) << test.listed;
  }
}

// An installed agent names the path through its install's `current` link: the holder admits whatever that
// link leads to when an agent connects, so the version an update switched to reaches the sessions.
TEST(HolderPeerPolicy, ATrustedLinkAdmitsTheProgramItLeadsToAtEachCheck) {
  const auto own = posix::readLink("/proc/self/exe");
  ASSERT_TRUE(own);
  const auto root = std::filesystem::temp_directory_path() / ("holder-link-" + Uuid::random().text());
  std::filesystem::create_directories(root / "versions" / "old" / "bin");
  std::filesystem::create_directories(root / "versions" / "new" / "bin");
  std::filesystem::create_symlink("/bin/true", root / "versions" / "old" / "bin" / "agent");
  std::filesystem::create_symlink(*own, root / "versions" / "new" / "bin" / "agent");
  std::filesystem::create_symlink("versions/old", root / "current");
  const std::string through = (root / "current" / "bin" / "agent").string();
  const auto policy = HolderPeerPolicy::fromEnvironment(
      {{std::string(HolderPeerPolicy::trustedLinkVariable), "relative/agent:" + through}});
  ASSERT_EQ(policy.rule(), HolderPeerPolicy::Rule(HolderPeerPolicy::PathRule{{*own}, {through}}));
  const HolderPeerPolicy linkOnly(HolderPeerPolicy::PathRule{{}, {through}});
  EXPECT_EQ(linkOnly.evaluateProcess(::getpid()), HolderPeerPolicy::Refusal::executableDiffers);

  // The update switches the link with one rename of a new one.
  std::filesystem::create_symlink("versions/new", root / "current-next");
  std::filesystem::rename(root / "current-next", root / "current");
  EXPECT_EQ(linkOnly.evaluateProcess(::getpid()), std::nullopt);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qv::terminal::testing
