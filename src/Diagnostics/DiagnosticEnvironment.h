// The description of the running agent that heads the diagnostic day files and the export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/AppInfo.h"
#include "core/Time.h"
#include "platform/system/SystemInfo.h"

namespace qv::diagnostics {

struct DiagnosticEnvironment {
  // The application's name, version and build, as "Quorvantel Agent 1.4.2 (218)".
  std::string application;
  // The operating system's name, version and kernel release.
  std::string system;
  // The computer's hardware model.
  std::string device;
  Timestamp launchedAt;
  std::int32_t process = 0;
  std::optional<std::string> contour;
  // When the agent's executable was last modified; shown nowhere.
  std::optional<Timestamp> builtAt;

  // Reads the rest from the build facts and the system; never fails.
  static DiagnosticEnvironment make(const AppInfo& app, Timestamp launchedAt,
                                    std::optional<std::string> contour,
                                    const platform::SystemInfo& systemInfo);

  static std::string applicationDescription(const AppInfo& app);
  // "<name> <major>.<minor>[.<patch> when above 0] (<kernel release>)".
  static std::string systemDescription(const platform::OperatingSystem& system);
  static std::optional<Timestamp> executableDate(std::string_view path);

  // Three lines, or four with a contour.
  std::string summary() const;
  // The block that heads a run's lines in a text day file, every line ended by "\n".
  std::string logHeader() const;

  friend bool operator==(const DiagnosticEnvironment&, const DiagnosticEnvironment&) = default;
};

}  // namespace qv::diagnostics
