// The continuous-delivery domain's request service: devices entrust a CI account's build watching to this
// computer, take it back and read what it watches. Delegated devices may read but change nothing.
#pragma once

#include <memory>
#include <optional>

#include "AgentCore/AgentService.h"
#include "AgentCore/ServiceFailure.h"

namespace qv::agent {

class BuildWatchService;
enum class BuildWatchFailure;

class BuildWatchAgentService final : public AgentService {
 public:
  explicit BuildWatchAgentService(std::shared_ptr<BuildWatchService> watch);

  wire::ServiceDomain domain() const override { return wire::ServiceDomain::continuousDelivery; }
  domain::CapabilitySet requiredCapability(wire::MessageType type) const override;
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;
  // An entrust or a forget that decodes: the account id as the detail, "trust" or "forget" as the kind.
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request) const override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request, const ServiceOutcome&) const override {
    return accessSubject(request);
  }

  // The wire failure of each refusal, in domain "cicd"; only the token store's and the disk's are retryable.
  static ServiceFailure failure(BuildWatchFailure failure);

 private:
  std::shared_ptr<BuildWatchService> watch_;
};

}  // namespace qv::agent
