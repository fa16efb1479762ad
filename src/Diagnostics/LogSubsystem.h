// The agent's log subsystems and categories, the names it goes by in the system log.
#pragma once

#include <array>
#include <string_view>

namespace qv::diagnostics {

struct LogSubsystem {
  static constexpr std::string_view agent = "com.korvell.quorvantel.agent";
  static constexpr std::string_view client = "com.korvell.quorvantel.client";
  static constexpr std::string_view base = "com.korvell.quorvantel";
  static constexpr std::array<std::string_view, 3> all = {agent, client, base};
};

// One category per component of the agent.
struct LogCategory {
  static constexpr std::string_view lifecycle = "lifecycle";
  static constexpr std::string_view connections = "connections";
  static constexpr std::string_view operations = "operations";
  static constexpr std::string_view terminal = "terminal";
  static constexpr std::string_view holder = "holder";
  static constexpr std::string_view notifications = "notifications";
  static constexpr std::string_view git = "git";
  static constexpr std::string_view ai = "ai";
  static constexpr std::string_view preview = "preview";
  static constexpr std::string_view processes = "processes";
  static constexpr std::string_view search = "search";
  static constexpr std::string_view attachments = "attachments";
  static constexpr std::string_view updates = "updates";
  static constexpr std::string_view builds = "builds";
  static constexpr std::string_view databases = "databases";
  static constexpr std::string_view transport = "transport";
  static constexpr std::string_view discovery = "discovery";
};

}  // namespace qv::diagnostics
