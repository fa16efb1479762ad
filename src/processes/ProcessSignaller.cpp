// The process signaller: pidfd, ownership, signal, ledger.
#include "processes/ProcessSignaller.h"

#include <signal.h>

#include <cerrno>

#include "platform/posix/SystemCalls.h"

namespace qv::processes {

using concurrency::Async;
namespace posix = platform::posix;

namespace {

int sendThroughPidfd(int pidfd, int signal) {
  auto sent = posix::pidfdSendSignal(pidfd, signal);
  return sent ? 0 : sent.error().code;
}

}  // namespace

std::shared_ptr<ProcessSignaller> ProcessSignaller::make(const concurrency::Executor& executor,
                                                         std::shared_ptr<ProcessSampler> sampler,
                                                         ProcessSampler::Now now, Send send) {
  if (!send) send = sendThroughPidfd;
  return concurrency::makeActor<ProcessSignaller>(executor, std::move(sampler), std::move(now),
                                                  std::move(send));
}

ProcessSignaller::ProcessSignaller(concurrency::Badge<ProcessSignaller>,
                                   const concurrency::Executor& executor,
                                   std::shared_ptr<ProcessSampler> sampler, ProcessSampler::Now now,
                                   Send send)
    : Actor(executor), sampler_(std::move(sampler)), now_(std::move(now)), send_(std::move(send)) {}

Async<std::expected<void, domain::ProcessError>> ProcessSignaller::signal(domain::ProcessSignal signal,
                                                                          domain::ProcessID pid,
                                                                          domain::OperationToken token,
                                                                          std::string requester) {
  return onStrand(&ProcessSignaller::signalOnStrand, signal, pid, token, std::move(requester));
}

// On the strand; suspends while the sampler reads the table.
Async<std::expected<void, domain::ProcessError>> ProcessSignaller::signalOnStrand(
    domain::ProcessSignal signal, domain::ProcessID pid, domain::OperationToken token,
    std::string requester) {
  OperationLedger::Key key{
      token, requester + "\n" + std::string(qv::rawValue(signal)) + "\n" + std::to_string(pid.rawValue)};
  if (ledger_.completion(key)) co_return std::expected<void, domain::ProcessError>{};

  if (pid.rawValue <= 0) co_return std::unexpected(domain::ProcessErrorCase::processNotFound{pid});
  auto pidfd = posix::pidfdOpen(pid.rawValue);
  if (!pidfd) {
    if (pidfd.error().code == ESRCH)
      co_return std::unexpected(domain::ProcessErrorCase::processNotFound{pid});
    co_return std::unexpected(domain::ProcessErrorCase::unavailable{});
  }
  auto owned = co_await sampler_->isOwnedByUser(pid.rawValue);
  if (!owned) co_return std::unexpected(owned.error());
  // Ended since the pidfd was opened: the row read may belong to a process that reused the pid, and
  // there is nothing left to signal.
  auto ended = posix::pidfdHasEnded(pidfd->get());
  if (!ended || !*ended) {
    if (!*owned) co_return std::unexpected(domain::ProcessErrorCase::notOwnedByUser{pid});
    int failure = send_(pidfd->get(), signal == domain::ProcessSignal::kill ? SIGKILL : SIGTERM);
    if (failure != 0 && failure != ESRCH)
      co_return std::unexpected(domain::ProcessErrorCase::signalFailed{failure});
  }
  ledger_.record(key, now_(), std::nullopt);
  co_return std::expected<void, domain::ProcessError>{};
}

}  // namespace qv::processes
