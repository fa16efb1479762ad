// AI command-line tools the agent drives as plain terminal programs: how each gets its first task, and
// the built-in catalogue.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::ai {

namespace TaskDeliveryCase {
// The task is the only argument.
struct positional {
  friend bool operator==(const positional&, const positional&) = default;
};
// The flag, then the task.
struct flag {
  std::string flag;
  friend bool operator==(const struct flag&, const struct flag&) = default;
};
// The subcommand, then the task; the subcommand alone without one.
struct subcommand {
  std::string subcommand;
  friend bool operator==(const struct subcommand&, const struct subcommand&) = default;
};
// Never on the command line.
struct interactive {
  friend bool operator==(const interactive&, const interactive&) = default;
};
}  // namespace TaskDeliveryCase

using TaskDelivery = std::variant<TaskDeliveryCase::positional, TaskDeliveryCase::flag,
                                  TaskDeliveryCase::subcommand, TaskDeliveryCase::interactive>;

// The arguments that hand a task (trimmed, always one argument) to the tool.
std::vector<std::string> taskArguments(const TaskDelivery& delivery, std::string_view task);

struct KnownTool {
  std::string id;
  std::string displayName;
  // A name looked up on the search paths, or a path.
  std::string executable;
  TaskDelivery delivery;

  // Without an executable, the id is the executable.
  static KnownTool make(std::string id, std::string displayName, std::optional<std::string> executable,
                        TaskDelivery delivery);

  friend bool operator==(const KnownTool&, const KnownTool&) = default;
};

// The thirteen tools the agent knows out of the box, in a fixed order.
const std::vector<KnownTool>& builtInKnownTools();

// The JSON form of custom tools: {"id", "displayName", "executable", "delivery"}, the delivery as a
// single-key object ({"flag":{"_0":"--message"}}). Reading fails with a description.
namespace KnownToolJSON {
std::string write(const KnownTool& tool);
std::expected<KnownTool, std::string> read(std::string_view text);
}  // namespace KnownToolJSON

}  // namespace qv::ai
