// Version texts, failure conversions, log summaries and the argument rules of git commands.
#include "git/GitCommand.h"

#include <charconv>

#include "core/Text.h"

namespace qv::git {

std::string GitOutput::text() const {
  return text::sanitizeUtf8(standardOutput.asText());
}

std::optional<GitVersion> GitVersion::parse(std::string_view text) {
  // The first "\d+\.\d+(\.\d+)?".
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto digitsFrom = [&](std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && isDigit(text[end])) ++end;
    return end;
  };
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (!isDigit(text[start]) || (start > 0 && isDigit(text[start - 1]))) continue;
    const std::size_t firstEnd = digitsFrom(start);
    if (firstEnd + 1 >= text.size() || text[firstEnd] != '.' || !isDigit(text[firstEnd + 1])) continue;
    const std::size_t secondEnd = digitsFrom(firstEnd + 1);
    std::size_t matchEnd = secondEnd;
    if (secondEnd + 1 < text.size() && text[secondEnd] == '.' && isDigit(text[secondEnd + 1]))
      matchEnd = digitsFrom(secondEnd + 1);
    std::vector<std::int64_t> numbers;
    std::string_view match = text.substr(start, matchEnd - start);
    while (!match.empty()) {
      const auto dot = match.find('.');
      const std::string_view piece = match.substr(0, dot);
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
      if (dot == std::string_view::npos) break;
      match.remove_prefix(dot + 1);
    }
    if (numbers.size() < 2) return std::nullopt;
    return GitVersion{numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0};
  }
  return std::nullopt;
}

std::string GitVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

GitFailure gitFailure(const GitRunnerFailure& failure) {
  return std::visit(
      overloaded{
          [](const GitRunnerFailureCase::toolUnavailable&) -> GitFailure { return GitFailureCase::toolUnavailable{}; },
          [](const GitRunnerFailureCase::unsupportedVersion& value) -> GitFailure {
            return GitFailureCase::unsupportedVersion{value.found, value.minimum};
          },
          [](const GitRunnerFailureCase::launchFailed& value) -> GitFailure {
            return GitFailureCase::commandFailed{value.code};
          },
          [](const GitRunnerFailureCase::cancelled&) -> GitFailure { return GitFailureCase::cancelled{}; },
          [](const GitRunnerFailureCase::timedOut&) -> GitFailure { return GitFailureCase::timedOut{}; },
          [](const GitRunnerFailureCase::outputTooLarge&) -> GitFailure {
            return GitFailureCase::malformedOutput{std::string(outputTooLargeText)};
          },
      },
      failure);
}

GitFailure standardExitFailure(const GitOutput& output) {
  if (output.standardError.find("not a git repository") != std::string::npos) return GitFailureCase::notARepository{};
  return GitFailureCase::commandFailed{output.exitCode};
}

std::string argumentSummary(const std::vector<std::string>& arguments) {
  std::string summary;
  bool sawSubcommand = false;
  auto add = [&](std::string_view word) {
    if (!summary.empty()) summary += ' ';
    summary += word;
  };
  for (const auto& argument : arguments) {
    if (!argument.empty() && argument.front() == '-') {
      add(std::string_view(argument).substr(0, argument.find('=')));
    } else if (!sawSubcommand) {
      sawSubcommand = true;
      add(argument);
    }
  }
  return summary.empty() ? std::string("(без аргументов)") : summary;
}

std::string literalPathspec(std::string_view path) {
  return ":(literal)" + std::string(path);
}

bool isAcceptableRevisionText(std::string_view revision) {
  if (revision.empty() || revision.front() == '-') return false;
  for (char c : revision) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace qv::git
