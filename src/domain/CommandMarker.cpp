// Writing the end-mark suffix of a marked command and reading the mark back from the terminal output.
#include "domain/CommandMarker.h"

#include <array>
#include <charconv>

#include "core/Text.h"
#include "domain/detail/TextScan.h"

namespace qv::domain {

ShellFamily shellFamily(std::string_view shellPath) {
  while (shellPath.size() > 1 && shellPath.back() == '/') shellPath.remove_suffix(1);
  const auto slash = shellPath.rfind('/');
  const auto name = slash == std::string_view::npos ? shellPath : shellPath.substr(slash + 1);
  constexpr std::array<std::string_view, 8> posixShells = {"sh", "bash", "zsh", "ksh", "ksh93", "dash", "ash", "mksh"};
  for (auto shell : posixShells)
    if (name == shell) return ShellFamily::posix;
  if (name == "fish") return ShellFamily::fish;
  return ShellFamily::unknown;
}

namespace CommandMarker {

bool canMark(std::string_view command, ShellFamily family) {
  if (family == ShellFamily::unknown) return false;
  const auto trimmed = qv::text::trimSpacesAndNewlines(command);
  return !trimmed.empty() && trimmed.back() != '&';
}

std::optional<std::string> markedCommand(std::string_view command, std::string_view id, ShellFamily family) {
  if (!canMark(command, family)) return std::nullopt;
  std::string line = qv::text::trimSpacesAndNewlines(command);
  line += "; printf '\\033]";
  line += oscCode;
  line += ';';
  line += channel;
  line += ';';
  line += id;
  line += ";%d\\007' ";
  line += family == ShellFamily::fish ? "$status" : "$?";
  line += '\n';
  return line;
}

std::optional<std::pair<std::string, std::int32_t>> parse(std::string_view payload) {
  const auto fields = detail::splitKeepingEmpty(payload, ";");
  if (fields.size() != 4 || fields[0] != oscCode || fields[1] != channel || fields[2].empty()) return std::nullopt;
  auto status = fields[3];
  bool negative = false;
  if (!status.empty() && (status.front() == '+' || status.front() == '-')) {
    negative = status.front() == '-';
    status.remove_prefix(1);
  }
  if (status.empty()) return std::nullopt;
  for (char digit : status)
    if (digit < '0' || digit > '9') return std::nullopt;
  // Read the magnitude wide so that "-2147483648" fits and "2147483648" does not.
  std::int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(status.data(), status.data() + status.size(), magnitude);
  if (error != std::errc() || end != status.data() + status.size()) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (!std::in_range<std::int32_t>(value)) return std::nullopt;
  return std::pair{std::string(fields[2]), static_cast<std::int32_t>(value)};
}

std::string title(std::string_view command) {
  const auto trimmed = qv::text::trimSpacesAndNewlines(command);
  if (qv::text::graphemeCount(trimmed) <= titleLimit) return trimmed;
  return qv::text::graphemePrefix(trimmed, titleLimit - 1) + "\u2026";
}

}  // namespace CommandMarker

}  // namespace qv::domain
