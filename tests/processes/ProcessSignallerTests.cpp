// The ledger's bound and owners, and signals to real processes: own, foreign, gone, once per token.
#include "processes/ProcessSignaller.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "../support/Harness.h"
#include "processes/ScriptedTable.h"

namespace qv::processes {
namespace {

using namespace std::chrono_literals;
using testing::epoch;

OperationLedger::Key key(int index, std::string scope = "device\nsignal") {
  return {domain::makeOperationToken(), std::move(scope) + std::to_string(index)};
}

TEST(OperationLedger, KeepsTheNewestWithinItsLimitAndReleasesOwners) {
  OperationLedger ledger(256);
  std::vector<OperationLedger::Key> keys;
  for (int index = 0; index < 257; ++index) {
    keys.push_back(key(index));
    ledger.record(keys.back(), epoch + std::chrono::seconds(index), std::nullopt);
  }
  EXPECT_EQ(ledger.size(), 256);
  EXPECT_FALSE(ledger.completion(keys[0]));
  EXPECT_TRUE(ledger.completion(keys[1]));

  // Known again: same size, fresher moment and the new owner.
  auto process = domain::ManagedProcessID(qv::Uuid::random());
  ledger.record(keys[1], epoch + 1000s, process);
  EXPECT_EQ(ledger.size(), 256);
  EXPECT_EQ(ledger.completion(keys[1]), (OperationLedger::Completion{epoch + 1000s, process}));

  ledger.releaseOwner(process);
  EXPECT_EQ(ledger.completion(keys[1]), (OperationLedger::Completion{epoch + 1000s, std::nullopt}));
  EXPECT_EQ(ledger.size(), 256);

  // A token under another scope is another operation.
  EXPECT_FALSE(ledger.completion({keys[1].token, "other"}));
}

class ProcessSignallerTest : public ::testing::Test {
 protected:
  ProcessSignallerTest() {
    auto blocking =
        concurrency::BlockingIOExecutor::make(context_.get_executor(), "quorvantel.blocking-io", 2);
    auto sampler =
        ProcessSampler::make(context_.get_executor(), std::make_shared<platform::ProcfsProcessEnumerator>(),
                             blocking, [] { return epoch; });
    auto send = [this](int pidfd, int signal) {
      ++sends_;
      if (refusal_) return refusal_;
      return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0 ? 0 : errno;
    };
    signaller_ = ProcessSignaller::make(
        context_.get_executor(), sampler, [] { return epoch; }, send);
  }
  ~ProcessSignallerTest() override {
    for (auto child : children_) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }

  // A sleeping child, as another user when `user` is given (needs root), ignoring SIGTERM when asked.
  pid_t sleeper(std::optional<int> user = std::nullopt, bool ignoresTerminate = false) {
    pid_t child = ::fork();
    if (child == 0) {
      if (ignoresTerminate) ::signal(SIGTERM, SIG_IGN);
      if (user) {
        auto id = std::to_string(*user);
        ::execlp("setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(), "--clear-groups",
                 "sleep", "30", nullptr);
      }
      ::execlp("sleep", "sleep", "30", nullptr);
      ::_exit(127);
    }
    children_.push_back(child);
    // Past setpriv's exec, so the table shows the final owner.
    for (int attempt = 0; attempt < 300; ++attempt) {
      std::string comm;
      if (FILE* file = std::fopen(("/proc/" + std::to_string(child) + "/comm").c_str(), "r")) {
        char buffer[32] = {};
        if (std::fgets(buffer, sizeof buffer, file)) comm = buffer;
        std::fclose(file);
      }
      if (comm == "sleep\n") break;
      std::this_thread::sleep_for(5ms);
    }
    return child;
  }

  std::expected<void, domain::ProcessError> signal(domain::ProcessSignal which, pid_t pid,
                                                   domain::OperationToken token,
                                                   std::string requester = "phone") {
    return concurrency::testing::runToEnd(
        context_, signaller_->signal(which, domain::ProcessID(pid), token, requester));
  }

  static bool ended(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, WNOHANG) == child;
  }

  asio::io_context context_;
  std::shared_ptr<ProcessSignaller> signaller_;
  std::vector<pid_t> children_;
  int sends_ = 0;
  int refusal_ = 0;
};

TEST_F(ProcessSignallerTest, SignalsAnOwnProcessOncePerTokenAndTarget) {
  auto first = sleeper();
  auto token = domain::makeOperationToken();
  EXPECT_TRUE(signal(domain::ProcessSignal::terminate, first, token));
  EXPECT_EQ(sends_, 1);
  EXPECT_EQ(::waitpid(first, nullptr, 0), first);
  // The repeat succeeds although the process is gone, and sends nothing.
  EXPECT_TRUE(signal(domain::ProcessSignal::terminate, first, token));
  EXPECT_EQ(sends_, 1);

  // The same token for another pid, another signal or another device is another operation.
  auto second = sleeper();
  EXPECT_TRUE(signal(domain::ProcessSignal::terminate, second, token));
  EXPECT_EQ(sends_, 2);
  EXPECT_EQ(signal(domain::ProcessSignal::kill, first, token),
            std::unexpected(
                domain::ProcessError(domain::ProcessErrorCase::processNotFound{domain::ProcessID(first)})));
  auto third = sleeper(std::nullopt, true);
  EXPECT_TRUE(signal(domain::ProcessSignal::terminate, third, token, "tablet"));
  EXPECT_TRUE(signal(domain::ProcessSignal::terminate, third, token, "phone"));
  EXPECT_EQ(sends_, 4);
  EXPECT_FALSE(ended(third));
}

TEST_F(ProcessSignallerTest, RefusalsLeaveNoTrace) {
  auto token = domain::makeOperationToken();
  using domain::ProcessError;
  namespace Case = domain::ProcessErrorCase;

  auto own = sleeper();
  refusal_ = EPERM;
  EXPECT_EQ(signal(domain::ProcessSignal::terminate, own, token),
            std::unexpected(ProcessError(Case::signalFailed{EPERM})));
  refusal_ = ESRCH;
  EXPECT_TRUE(signal(domain::ProcessSignal::terminate, own, token)) << "gone at the signal counts as done";
  EXPECT_TRUE(signal(domain::ProcessSignal::terminate, own, token));
  EXPECT_EQ(sends_, 2);
  refusal_ = 0;

  EXPECT_EQ(signal(domain::ProcessSignal::kill, 0, token),
            std::unexpected(ProcessError(Case::processNotFound{domain::ProcessID(0)})));
  if (::geteuid() != 0) GTEST_SKIP() << "a process of another user needs root to start";
  auto foreign = sleeper(65534);
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(signal(domain::ProcessSignal::kill, foreign, token),
              std::unexpected(ProcessError(Case::notOwnedByUser{domain::ProcessID(foreign)})));
  EXPECT_FALSE(ended(foreign));
  EXPECT_EQ(sends_, 2);
}

}  // namespace
}  // namespace qv::processes
