// Operations marked as named signpost intervals that end with an outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/Enum.h"
#include "platform/logging/Signposter.h"

namespace qv::diagnostics {

struct OperationInterval {
  QV_NESTED_ENUM(Outcome, succeeded, failed, cancelled);

  // Shared by every copy of an interval, so ending one copy ends them all.
  struct State {
    explicit State(std::uint64_t id) : id(id) {}
    const std::uint64_t id;
    std::atomic<bool> isOpen{true};
  };

  // A name with static storage, fixed when the program was compiled.
  std::string_view name;
  std::shared_ptr<State> state;
};

class OperationSignposts {
 public:
  OperationSignposts(std::string_view subsystem, std::string_view category);
  // Never emits anything.
  static const OperationSignposts& disabled();

  // With a message type, the begin signpost carries it as "0x" and four upper-case hex digits.
  OperationInterval begin(std::string_view name,
                          std::optional<std::uint16_t> messageType = std::nullopt) const;
  void end(const OperationInterval& interval, OperationInterval::Outcome outcome) const;
  void event(std::string_view name) const;

 private:
  explicit OperationSignposts(platform::Signposter signposter) : signposter_(std::move(signposter)) {}
  platform::Signposter signposter_;
};

}  // namespace qv::diagnostics
