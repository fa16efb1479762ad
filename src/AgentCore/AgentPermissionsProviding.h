// Where request handling reads the owner's ability switches.
#pragma once

#include "Concurrency/Async.h"
#include "domain/AgentPermissions.h"

namespace qv::agent {

class AgentPermissionsProviding {
 public:
  virtual ~AgentPermissionsProviding() = default;
  virtual concurrency::Async<domain::AgentPermissions> current() = 0;
};

// Always answers the set it was built with.
class FixedAgentPermissions final : public AgentPermissionsProviding {
 public:
  explicit FixedAgentPermissions(domain::AgentPermissions value) : value_(std::move(value)) {}
  concurrency::Async<domain::AgentPermissions> current() override { co_return value_; }

 private:
  domain::AgentPermissions value_;
};

}  // namespace qv::agent
