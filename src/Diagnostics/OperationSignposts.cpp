// Signpost intervals for operations and handshakes.
#include "Diagnostics/OperationSignposts.h"

#include <fmt/format.h>

namespace qv::diagnostics {

OperationSignposts::OperationSignposts(std::string_view subsystem, std::string_view category)
    : signposter_(std::string(subsystem), std::string(category)) {}

const OperationSignposts& OperationSignposts::disabled() {
  static const OperationSignposts signposts(platform::Signposter::disabled());
  return signposts;
}

OperationInterval OperationSignposts::begin(std::string_view name,
                                            std::optional<std::uint16_t> messageType) const {
  auto id = signposter_.makeSignpostID();
  if (signposter_.isEnabled())
    signposter_.beginInterval(name, id, messageType ? fmt::format("0x{:04X}", *messageType) : std::string());
  return OperationInterval{name, std::make_shared<OperationInterval::State>(id)};
}

void OperationSignposts::end(const OperationInterval& interval, OperationInterval::Outcome outcome) const {
  if (!signposter_.isEnabled()) return;
  bool wasOpen = interval.state->isOpen.exchange(false);
  signposter_.endInterval(
      interval.name, interval.state->id,
      wasOpen ? std::string(rawValue(outcome)) : std::string("[Error] Interval already ended"));
}

void OperationSignposts::event(std::string_view name) const {
  if (signposter_.isEnabled()) signposter_.emitEvent(name, platform::Signposter::exclusiveID, "");
}

}  // namespace qv::diagnostics
