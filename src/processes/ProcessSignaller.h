// Ends one of the user's processes on a device's request, once per operation.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "Concurrency/Actor.h"
#include "domain/ProcessSnapshot.h"
#include "processes/OperationLedger.h"
#include "processes/ProcessSampler.h"

namespace qv::processes {

class ProcessSignaller final : public concurrency::Actor,
                               public std::enable_shared_from_this<ProcessSignaller> {
 public:
  // Sends a signal through a pidfd: 0, or the errno of the failure.
  using Send = std::function<int(int pidfd, int signal)>;

  static constexpr std::int64_t ledgerLimit = 256;

  static std::shared_ptr<ProcessSignaller> make(const concurrency::Executor& executor,
                                                std::shared_ptr<ProcessSampler> sampler,
                                                ProcessSampler::Now now, Send send = {});
  ProcessSignaller(concurrency::Badge<ProcessSignaller>, const concurrency::Executor& executor,
                   std::shared_ptr<ProcessSampler> sampler, ProcessSampler::Now now, Send send);

  // SIGTERM or SIGKILL to that one process when it belongs to the user. The process is pinned by a pidfd
  // before its owner is checked, so a pid reused meanwhile is never signalled. A token already completed
  // for the same requester, signal and pid succeeds at once; `requester` names the device.
  concurrency::Async<std::expected<void, domain::ProcessError>> signal(domain::ProcessSignal signal,
                                                                       domain::ProcessID pid,
                                                                       domain::OperationToken token,
                                                                       std::string requester = {});

 private:
  concurrency::Async<std::expected<void, domain::ProcessError>> signalOnStrand(domain::ProcessSignal signal,
                                                                               domain::ProcessID pid,
                                                                               domain::OperationToken token,
                                                                               std::string requester);

  std::shared_ptr<ProcessSampler> sampler_;
  ProcessSampler::Now now_;
  Send send_;
  OperationLedger ledger_{ledgerLimit};
};

}  // namespace qv::processes
