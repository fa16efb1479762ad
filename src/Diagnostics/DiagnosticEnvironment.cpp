// Building and rendering the description of the running agent.
#include "Diagnostics/DiagnosticEnvironment.h"

#include <charconv>
#include <vector>

#include "Diagnostics/DiagnosticEvent.h"
#include "platform/posix/SystemCalls.h"

namespace qv::diagnostics {

namespace {

// Version texts are numbers separated by dots; a zero patch number is not written.
std::string shortVersion(std::string_view version) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = version.find('.', start);
    parts.push_back(
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::string(version);
  int patch = -1;
  auto [end, error] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), patch);
  if (error != std::errc() || end != parts[2].data() + parts[2].size() || patch != 0)
    return std::string(version);
  return std::string(parts[0]) + "." + std::string(parts[1]);
}

std::string rule() {
  std::string text = "# ";
  for (int index = 0; index < 74; ++index) text.append("\u2500");
  return text;
}

}  // namespace

DiagnosticEnvironment DiagnosticEnvironment::make(const AppInfo& app, Timestamp launchedAt,
                                                  std::optional<std::string> contour,
                                                  const platform::SystemInfo& systemInfo) {
  return DiagnosticEnvironment{applicationDescription(app),
                               systemDescription(systemInfo.operatingSystem()),
                               systemInfo.hardwareModel().value_or("Linux computer"),
                               launchedAt,
                               static_cast<std::int32_t>(platform::posix::processID()),
                               std::move(contour),
                               executableDate(app.executablePath)};
}

std::string DiagnosticEnvironment::applicationDescription(const AppInfo& app) {
  std::string text = app.name.empty() ? "Quorvantel" : app.name;
  if (!app.version.empty()) text += " " + app.version;
  if (!app.build.empty()) text += " (" + app.build + ")";
  return text;
}

std::string DiagnosticEnvironment::systemDescription(const platform::OperatingSystem& system) {
  std::string text = system.name;
  if (!system.version.empty()) text += " " + shortVersion(system.version);
  if (system.build) text += " (" + *system.build + ")";
  return text;
}

std::optional<Timestamp> DiagnosticEnvironment::executableDate(std::string_view path) {
  if (path.empty()) return std::nullopt;
  auto status = platform::posix::stat(std::filesystem::path(path));
  if (!status) return std::nullopt;
  return timestampFromMicroseconds(static_cast<std::int64_t>(status->st_mtim.tv_sec) * 1'000'000 +
                                   status->st_mtim.tv_nsec / 1000);
}

std::string DiagnosticEnvironment::summary() const {
  std::string text = application + " \u00b7 process " + std::to_string(process) + " \u00b7 launched " +
                     formatLocalTime(launchedAt, false);
  text += "\nsystem: " + system;
  text += "\ndevice: " + device;
  if (contour) text += "\ncontour: " + *contour;
  return text;
}

std::string DiagnosticEnvironment::logHeader() const {
  std::string text = "\n" + rule() + "\n";
  auto lines = summary();
  std::size_t start = 0;
  while (start <= lines.size()) {
    auto end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    if (end > start) text += "# " + lines.substr(start, end - start) + "\n";
    start = end + 1;
  }
  text += "# line: time \u00b7 level \u00b7 area \u00b7 what happened \u2014 details\n";
  text += "# user data is replaced with a dash \"\u2014\"; the full record is in the .jsonl file alongside\n";
  text += rule() + "\n";
  return text;
}

}  // namespace qv::diagnostics
