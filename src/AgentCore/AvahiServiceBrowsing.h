// The local-network probe's browse over the discovery module's browser: any agent in sight counts as a
// result. Without a discovery daemon nothing is ever found, so the probe ends at its time limit.
#pragma once

#include <memory>
#include <string>

#include "AgentCore/SystemMacPermissions.h"
#include "Concurrency/Async.h"

namespace qv::agent {

class AvahiServiceBrowsing final : public LocalServiceBrowsing {
 public:
  explicit AvahiServiceBrowsing(concurrency::Executor executor) : executor_(std::move(executor)) {}
  // The browser looks for the agent's own service type, which is the one the probe asks for.
  std::unique_ptr<BrowseSession> browse(std::string serviceType, std::function<void(BrowseEvent)> report) override;

 private:
  concurrency::Executor executor_;
};

}  // namespace qv::agent
