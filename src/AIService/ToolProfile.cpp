// Profile documents read and written, and the argument lists they give a task.
#include "AIService/ToolProfile.h"

#include "core/Coder.h"
#include "core/Text.h"

namespace qv::ai {

std::vector<std::string> ToolProfile::Launch::arguments(std::string_view task) const {
  const auto trimmed = text::trimSpacesAndNewlines(task);
  std::vector<std::string> arguments;
  for (const auto& argument : args) {
    if (argument.find(taskPlaceholder) == std::string::npos) {
      arguments.push_back(argument);
      continue;
    }
    if (trimmed.empty()) continue;
    std::string replaced;
    std::size_t start = 0;
    for (auto found = argument.find(taskPlaceholder); found != std::string::npos;
         found = argument.find(taskPlaceholder, start)) {
      replaced.append(argument, start, found - start);
      replaced += trimmed;
      start = found + taskPlaceholder.size();
    }
    replaced.append(argument, start);
    arguments.push_back(std::move(replaced));
  }
  return arguments;
}

std::vector<std::string> ToolProfile::arguments(std::string_view task) const {
  if (launch) return launch->arguments(task);
  if (task.empty()) return {};
  return {std::string(task)};
}

std::expected<ToolProfile, std::string> ToolProfile::read(std::string_view document) {
  auto profile = qv::decodeText<ToolProfile>(document);
  if (!profile)
    return std::unexpected(std::string(profile.error().path) + ": " + std::string(profile.error().message));
  return std::move(*profile);
}

std::string ToolProfile::write() const {
  return qv::encodeText(*this).value_or(std::string());
}

}  // namespace qv::ai
