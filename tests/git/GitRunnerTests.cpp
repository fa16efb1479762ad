// The runner on fake git programs: limits, standard error, time-outs, cancellation, signals, version
// probing, and the command line and environment every git gets.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <csignal>
#include <thread>

#include "git/GitTesting.h"

namespace qv::git {
namespace {

using testing::writeFile;

struct RecordedSignal {
  int signal = 0;
  // The leader had not been reaped when the signal went out.
  bool leaderUnreaped = false;
};

// Signals the group for real and remembers each signal with whether its leader still held the id.
// The record is shared with the seam: a delayed SIGKILL may come after the test has moved on.
class SignalRecorder {
  struct Record {
    std::mutex mutex;
    std::vector<RecordedSignal> signals;
  };

 public:
  childprocess::GroupLeader::GroupSignal seam() {
    return [record = record_](pid_t group, int signal) {
      siginfo_t info{};
      const bool unreaped = ::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
      {
        // Recorded before it is sent, so the record is complete by the time the run sees its effect.
        std::lock_guard guard(record->mutex);
        record->signals.push_back({signal, unreaped});
      }
      ::killpg(group, signal);
    };
  }
  std::vector<RecordedSignal> signals() const {
    std::lock_guard guard(record_->mutex);
    return record_->signals;
  }

 private:
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

class GitRunnerTest : public testing::GitTest {
 protected:
  // A program that answers the version probe and otherwise runs `body` in sh.
  std::string fakeGit(const std::string& body, const std::string& version = "git version 2.39.5") {
    const auto path = home() / ("fake-git-" + std::to_string(++fakes_));
    writeFile(path, "#!/bin/sh\nfor a in \"$@\"; do if [ \"$a\" = --version ]; then echo '" + version +
                        "'; echo probe >> " + (home() / "probes").string() + "; exit 0; fi; done\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  std::shared_ptr<GitRunner> runnerAt(const std::string& path, childprocess::GroupLeader::GroupSignal seam = {}) {
    return GitRunner::make(executor_, path, std::nullopt, std::move(seam));
  }

  GitCommand command(std::int64_t limit = standardOutputLimit, std::chrono::nanoseconds timeout = std::chrono::seconds(30)) {
    return GitCommand{{"status"}, home().string(), std::nullopt, limit, timeout, false, false};
  }

  std::expected<GitOutput, GitRunnerFailure> runWith(const std::shared_ptr<GitRunner>& runner, GitCommand command,
                                                     concurrency::CancelToken token = {}) {
    return await(runner->run(std::move(command), std::move(token)));
  }

  int fakes_ = 0;
};

TEST_F(GitRunnerTest, OutputOfExactlyTheLimitPassesAndOneByteMoreFailsAfterGitEnded) {
  auto runner = runnerAt(fakeGit("head -c 100000 /dev/zero; echo done >&2"));
  auto exact = runWith(runner, command(100000));
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->standardOutput.size(), 100000u);
  EXPECT_EQ(exact->standardError, "done\n");

  auto over = runWith(runner, command(99999));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), GitRunnerFailure(GitRunnerFailureCase::outputTooLarge{99999}));
  EXPECT_EQ(gitFailure(over.error()), GitFailure(GitFailureCase::malformedOutput{"вывод превысил предел"}));
}

TEST_F(GitRunnerTest, StandardErrorIsCappedWhileEveryProgressLineStillArrives) {
  // 1 MiB of CR-separated progress in 16-byte updates, then a last line without an end.
  auto runner = runnerAt(fakeGit(
      "i=0; while [ $i -lt 65536 ]; do printf 'Counting: %05d\\r' $((i % 100000)); i=$((i+1)); done >&2; "
      "printf 'Counting objects: 10%%\\rCounting objects: 20%%\\r\\nDone' >&2"));
  std::vector<std::string> lines;
  auto onLine = [&lines](std::string line) { lines.push_back(std::move(line)); };
  auto result = await(runner->runReportingLines(command(), onLine));
  ASSERT_TRUE(result.has_value());
  EXPECT_GE(result->standardError.size(), 262144u);
  EXPECT_LE(result->standardError.size(), 327679u);
  ASSERT_EQ(lines.size(), 65536u + 3);
  EXPECT_EQ(lines[1], "Counting: 00001");
  EXPECT_EQ(lines[65536], "Counting objects: 10%");
  EXPECT_EQ(lines[65537], "Counting objects: 20%");
  EXPECT_EQ(lines.back(), "Done");
}

TEST_F(GitRunnerTest, AGroupThatIgnoresTerminationIsKilledTwoSecondsLaterAndTheRunTimesOut) {
  SignalRecorder recorder;
  auto runner = runnerAt(fakeGit("trap '' TERM; sleep 20 & wait; exit 0"), recorder.seam());
  auto result = runWith(runner, command(standardOutputLimit, std::chrono::milliseconds(300)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GitRunnerFailure(GitRunnerFailureCase::timedOut{}));
  auto signals = recorder.signals();
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0].signal, SIGTERM);
  EXPECT_EQ(signals[1].signal, SIGKILL);
  EXPECT_TRUE(signals[0].leaderUnreaped);
  EXPECT_TRUE(signals[1].leaderUnreaped);
}

TEST_F(GitRunnerTest, GitKilledFromOutsideGivesExitCode137) {
  auto runner = runnerAt(fakeGit("kill -9 $$"));
  auto result = runWith(runner, command());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exitCode, 137);
}

TEST_F(GitRunnerTest, CancellationEndsTheGroupAndSignalsOnlyWhileTheLeaderIsUnreaped) {
  SignalRecorder recorder;
  auto runner = runnerAt(fakeGit("echo started > " + (home() / "started").string() + "; sleep 20 & wait"),
                         recorder.seam());
  concurrency::CancelSource source;
  std::thread canceller([&] {
    while (!std::filesystem::exists(home() / "started")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    source.request_stop();
  });
  auto result = runWith(runner, command(), source.get_token());
  canceller.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GitRunnerFailure(GitRunnerFailureCase::cancelled{}));
  // SIGKILL follows two seconds after SIGTERM, still before the reap.
  for (int wait = 0; wait < 100 && recorder.signals().size() < 2; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto signals = recorder.signals();
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0].signal, SIGTERM);
  EXPECT_EQ(signals[1].signal, SIGKILL);
  EXPECT_TRUE(signals[1].leaderUnreaped);
}

TEST_F(GitRunnerTest, ARunThatEndedOnItsOwnIsNeverSignalled) {
  SignalRecorder recorder;
  const std::string path = fakeGit("echo hello");
  auto handle = std::make_shared<ProcessGroupHandle>(recorder.seam(), std::chrono::milliseconds(50));
  auto result = spawnGitProcess(path, {path, "status"}, {}, command(), handle, {});
  ASSERT_TRUE(result.has_value());
  handle->requestTermination(TerminationReason::cancelled);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(recorder.signals().empty());
}

TEST_F(GitRunnerTest, TerminationAskedDuringTheSpawnEndsGitRightAfterIt) {
  SignalRecorder recorder;
  const std::string path = fakeGit("sleep 20");
  auto handle = std::make_shared<ProcessGroupHandle>(recorder.seam(), std::chrono::milliseconds(50));
  handle->requestTermination(TerminationReason::cancelled);
  auto result = spawnGitProcess(path, {path, "status"}, {}, command(), handle, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GitRunnerFailure(GitRunnerFailureCase::cancelled{}));
  ASSERT_FALSE(recorder.signals().empty());
  EXPECT_EQ(recorder.signals()[0].signal, SIGTERM);
}

TEST_F(GitRunnerTest, StandardInputIsFedWhileOutputIsReadAndAbsentInputIsDevNull) {
  auto runner = runnerAt(fakeGit("cat"));
  auto none = runWith(runner, command());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->standardOutput.empty());

  // More than a pipe holds in both directions: a child that echoes before reading all must not stall.
  Bytes big;
  big.data.assign(1 << 20, 'x');
  auto fed = command();
  fed.standardInput = big;
  auto echoed = runWith(runner, fed);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->standardOutput, big);
}

TEST_F(GitRunnerTest, VersionTextsDecideWhetherGitIsUsable) {
  struct Case {
    std::string text;
    std::expected<GitVersion, GitRunnerFailure> expected;
  };
  const Case cases[] = {
      {"git version 2.23.0", GitVersion{2, 23, 0}},
      {"git version 2.39.5 (Debian)", GitVersion{2, 39, 5}},
      {"git version 2.23", GitVersion{2, 23, 0}},
      {"git version 2.22.5", std::unexpected(GitRunnerFailure(
                                 GitRunnerFailureCase::unsupportedVersion{{2, 22, 5}, {2, 23, 0}}))},
      {"git version two", std::unexpected(GitRunnerFailure(GitRunnerFailureCase::toolUnavailable{}))},
  };
  for (const auto& item : cases) {
    auto runner = runnerAt(fakeGit("exit 0", item.text));
    auto resolved = await(runner->resolve());
    ASSERT_EQ(resolved.has_value(), item.expected.has_value()) << item.text;
    if (resolved) {
      EXPECT_EQ(resolved->version, *item.expected) << item.text;
    } else {
      EXPECT_EQ(resolved.error(), item.expected.error()) << item.text;
    }
  }
}

TEST_F(GitRunnerTest, OnlyASuccessfulProbeIsKeptAndAnExplicitPathIsNeverReplaced) {
  const std::string path = fakeGit("exit 0");
  auto runner = runnerAt(path);
  ASSERT_TRUE(runWith(runner, command()).has_value());
  ASSERT_TRUE(runWith(runner, command()).has_value());
  EXPECT_EQ(testing::readFile(home() / "probes"), "probe\n");
  EXPECT_EQ(runner->resolvedVersion(), (GitVersion{2, 39, 5}));

  ::chmod(path.c_str(), 0644);
  auto notExecutable = runnerAt(path);
  EXPECT_EQ(runWith(notExecutable, command()).error(), GitRunnerFailure(GitRunnerFailureCase::toolUnavailable{}));
  EXPECT_FALSE(notExecutable->resolvedVersion().has_value());
  EXPECT_EQ(notExecutable->locateExecutable(), std::nullopt);
}

TEST_F(GitRunnerTest, ACallerCancelledWhileWaitingForASlotStartsNoGit) {
  auto single = concurrency::BlockingIOExecutor::make(context_.get_executor(), "quorvantel.blocking-io", 1);
  const auto marker = home() / "ran";
  auto runner = GitRunner::make(single, fakeGit("echo x >> " + marker.string() + "; sleep 0.3"));
  ASSERT_TRUE(await(runner->resolve()).has_value());
  auto first = concurrency::testing::start(context_, runner->run(command()));
  concurrency::CancelSource source;
  auto second = concurrency::testing::start(context_, runner->run(command(), source.get_token()));
  concurrency::testing::drain(context_);
  source.request_stop();
  context_.restart();
  while (!first->done() || !second->done()) context_.run_one();
  EXPECT_TRUE(first->value().has_value());
  EXPECT_EQ(second->value().error(), GitRunnerFailure(GitRunnerFailureCase::cancelled{}));
  EXPECT_EQ(testing::readFile(marker), "x\n");
}

TEST(GitCommandLine, PrefixLocksLocaleAndSshRules) {
  GitCommand reading{{"status", "--porcelain=v2"}, "/repo", std::nullopt, 1, std::chrono::seconds(1), false, false};
  auto vector = GitRunner::argumentVector("/usr/bin/git", reading);
  const std::vector<std::string> expected = {
      "/usr/bin/git", "--no-optional-locks", "-c", "core.quotePath=false", "-c", "color.ui=false", "-c",
      "color.status=false", "-c", "color.diff=false", "-c", "diff.external=", "-c", "diff.suppressBlankEmpty=false",
      "-c", "core.pager=cat", "-c", "advice.detachedHead=false", "-c", "core.fsmonitor=false", "-c",
      "safe.bareRepository=explicit", "--no-pager", "-C", "/repo", "status", "--porcelain=v2"};
  EXPECT_EQ(vector, expected);
  GitCommand writing = reading;
  writing.allowsOptionalLocks = true;
  EXPECT_EQ(GitRunner::argumentVector("/usr/bin/git", writing)[1], "-c");

  struct Case {
    std::map<std::string, std::string> base;
    bool folds;
    std::string locale;
    std::string ssh;
  };
  const Case cases[] = {
      {{}, false, "C", "ssh -o BatchMode=yes -o ConnectTimeout=15"},
      {{{"LC_ALL", "de_DE.UTF-8"}}, true, "C.UTF-8", "ssh -o BatchMode=yes -o ConnectTimeout=15"},
      {{{"GIT_SSH", "/opt/my ssh's"}}, false, "C", "'/opt/my ssh'\\''s'"},
      {{{"GIT_SSH", "/x"}, {"GIT_SSH_COMMAND", "ssh -v"}}, false, "C", "ssh -v"},
      {{{"GIT_FLUSH", "1"}}, false, "C", "ssh -o BatchMode=yes -o ConnectTimeout=15"},
  };
  auto executor = std::shared_ptr<concurrency::BlockingIOExecutor>();
  for (const auto& item : cases) {
    auto runner = GitRunner::make(executor, std::nullopt, item.base);
    GitCommand command = reading;
    command.foldsUnicodeCase = item.folds;
    auto environment = runner->environment(&command);
    EXPECT_EQ(environment["LC_ALL"], item.locale);
    EXPECT_EQ(environment["LANG"], item.locale);
    EXPECT_EQ(environment["GIT_SSH_COMMAND"], item.ssh);
    EXPECT_EQ(environment["GIT_TERMINAL_PROMPT"], "0");
    EXPECT_EQ(environment["GIT_ASKPASS"], "/usr/bin/false");
    EXPECT_EQ(environment["SSH_ASKPASS_REQUIRE"], "never");
    EXPECT_EQ(environment["GIT_EDITOR"], "true");
    EXPECT_EQ(environment["GIT_FLUSH"], "0");
    EXPECT_FALSE(environment.contains("PATH"));
  }
}

TEST(GitCommandLine, VariablesThatRedirectGitAreDroppedAndIdentityIsKept) {
  std::map<std::string, std::string> base = {
      {"GIT_DIR", "/elsewhere"}, {"GIT_WORK_TREE", "/w"}, {"GIT_INDEX_FILE", "/i"}, {"GIT_CONFIG_COUNT", "1"},
      {"GIT_CONFIG_KEY_0", "core.pager"}, {"GIT_CONFIG_VALUE_0", "evil"}, {"GIT_CONFIG_PARAMETERS", "'a.b'='c'"},
      {"GIT_TRACE2_EVENT", "/tmp/t"}, {"GIT_TRACE", "1"}, {"GIT_LITERAL_PATHSPECS", "1"}, {"GIT_EXEC_PATH", "/x"},
      {"GIT_AUTHOR_NAME", "A"}, {"GIT_COMMITTER_EMAIL", "c@x"}, {"GIT_SSH", "/s"}, {"HOME", "/h"}};
  auto runner = GitRunner::make(nullptr, std::nullopt, base);
  auto environment = runner->environment(nullptr);
  for (const char* gone : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0",
                           "GIT_CONFIG_VALUE_0", "GIT_CONFIG_PARAMETERS", "GIT_TRACE2_EVENT", "GIT_TRACE",
                           "GIT_LITERAL_PATHSPECS", "GIT_EXEC_PATH"})
    EXPECT_FALSE(environment.contains(gone)) << gone;
  for (const char* kept : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_EMAIL", "GIT_SSH", "HOME"})
    EXPECT_TRUE(environment.contains(kept)) << kept;
}

TEST_F(GitRunnerTest, AnInheritedGitDirNeverRedirectsARealGit) {
  auto repo = repository("repo");
  auto other = repository("other");
  ::setenv("GIT_DIR", (other / ".git").c_str(), 1);
  GitCommand command{{"rev-parse", "--absolute-git-dir"}, repo.string(), std::nullopt, standardOutputLimit,
                     std::chrono::seconds(30), false, false};
  auto result = runWith(runner_, command);
  ::unsetenv("GIT_DIR");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text(), (repo / ".git").string() + "\n");
}

TEST_F(GitRunnerTest, ExchangesTakeTwoSlotsOfTheirOwnAndOneTurnPerRepository) {
  const auto log = home() / "exchanges";
  const auto release = home() / "release";
  // A fetch notes its start, waits for the release file and notes its end; anything else ends at once.
  auto runner = runnerAt(fakeGit("dir=; prev=; for a in \"$@\"; do [ \"$prev\" = -C ] && dir=$a; prev=$a; done\n"
                                 "case \" $* \" in *\" fetch \"*) echo \"start $dir\" >> " + log.string() +
                                 "; while [ ! -e " + release.string() + " ]; do sleep 0.02; done; echo \"end $dir\" >> " +
                                 log.string() + ";; esac"));
  ASSERT_TRUE(await(runner->resolve()).has_value());
  auto exchange = [&](const std::string& repository) {
    return GitCommand{{"fetch"}, repository, std::nullopt, standardOutputLimit, std::chrono::seconds(60), true, false, true};
  };
  EXPECT_EQ(runner->environment(nullptr).count("GIT_ALLOW_PROTOCOL"), 0u);
  const GitCommand probe = exchange("/a");
  EXPECT_EQ(runner->environment(&probe).at("GIT_ALLOW_PROTOCOL"), "ssh:https:http:git");

  std::vector<std::shared_ptr<concurrency::testing::Started<std::expected<GitOutput, GitRunnerFailure>>>> exchanges;
  for (const char* repository : {"/a", "/a", "/b", "/c"})
    exchanges.push_back(concurrency::testing::start(context_, runner->run(exchange(repository))));
  auto lines = [&] {
    std::vector<std::string> result;
    std::istringstream in(testing::readFile(log));
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lines().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    context_.restart();
    context_.run_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(lines().size(), 2u);
  const auto started = lines();
  EXPECT_EQ(std::count(started.begin(), started.end(), "start /a"), 1);
  EXPECT_EQ(await(runner->exchangeExecutor()->runningCount()), 2);
  EXPECT_EQ(await(runner->exchangeExecutor()->waitingCount()), 1);

  // Four local commands run to their end while both exchange slots are taken.
  std::vector<std::shared_ptr<concurrency::testing::Started<std::expected<GitOutput, GitRunnerFailure>>>> locals;
  for (int index = 0; index < 4; ++index) locals.push_back(concurrency::testing::start(context_, runner->run(command())));
  context_.restart();
  for (const auto& local : locals)
    while (!local->done()) context_.run_one();
  for (const auto& local : locals) EXPECT_EQ(local->value()->exitCode, 0);
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_EQ(await(runner->exchangeExecutor()->waitingCount()), 1);

  writeFile(release, "");
  context_.restart();
  for (const auto& started : exchanges)
    while (!started->done()) context_.run_one();
  for (const auto& started : exchanges) EXPECT_EQ(started->value()->exitCode, 0);
  // The second fetch of /a started only after the first had ended.
  const auto all = lines();
  ASSERT_EQ(all.size(), 8u);
  const auto firstEnd = std::find(all.begin(), all.end(), "end /a");
  const auto secondStart = std::find(std::next(std::find(all.begin(), all.end(), "start /a")), all.end(), "start /a");
  ASSERT_NE(secondStart, all.end());
  EXPECT_LT(firstEnd, secondStart);
}

TEST(GitCommandLine, LogSummariesKeepOptionsAndTheSubcommandOnly) {
  EXPECT_EQ(argumentSummary({"log", "--format=%H", "main", "--", "a.txt"}), "log --format --");
  EXPECT_EQ(argumentSummary({"--version"}), "--version");
  EXPECT_EQ(argumentSummary({}), "(без аргументов)");
}

TEST(GitCommandLine, RunnerFailuresBecomeGitFailures) {
  EXPECT_EQ(gitFailure(GitRunnerFailureCase::launchFailed{2}), GitFailure(GitFailureCase::commandFailed{2}));
  EXPECT_EQ(gitFailure(GitRunnerFailureCase::timedOut{}), GitFailure(GitFailureCase::timedOut{}));
  EXPECT_EQ(gitFailure(GitRunnerFailureCase::unsupportedVersion{{2, 1, 0}, {2, 23, 0}}),
            GitFailure(GitFailureCase::unsupportedVersion{{2, 1, 0}, {2, 23, 0}}));
  GitOutput outside{128, {}, "fatal: not a git repository (or any of the parent directories): .git\n"};
  EXPECT_EQ(standardExitFailure(outside), GitFailure(GitFailureCase::notARepository{}));
  EXPECT_EQ(standardExitFailure(GitOutput{3, {}, "fatal: other"}), GitFailure(GitFailureCase::commandFailed{3}));
}

}  // namespace
}  // namespace qv::git
