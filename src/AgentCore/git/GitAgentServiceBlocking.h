// The git service's one way of running blocking work, shared by its operation files.
#pragma once

#include "AgentCore/git/GitAgentService.h"
#include "AgentCore/git/GitFailureMapping.h"

namespace qv::agent {

template <class T, class Job>
GitAgentService::Result<T> GitAgentService::blocking(Job job) {
  auto guarded = [job = std::move(job)]() mutable -> Plain<T> {
    try {
      return job();
    } catch (...) {
      return std::unexpected(domain::GitServiceErrorCase::commandFailed{cancelledExitCode});
    }
  };
  auto ran = co_await parts_.blocking->run(std::move(guarded));
  if (!ran) co_return std::unexpected(domain::GitServiceErrorCase::commandFailed{cancelledExitCode});
  co_return std::move(*ran);
}

}  // namespace qv::agent
