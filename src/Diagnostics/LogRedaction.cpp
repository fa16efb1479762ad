// Redacted error descriptions for logs.
#include "Diagnostics/LogRedaction.h"

namespace qv::diagnostics {

namespace {

constexpr std::string_view arrow = " \u2190 ";
constexpr std::size_t shownChainLength = 3;

std::string head(const ErrorInfo& error) {
  std::string text = error.typeName.empty() || error.typeName == error.domain
                         ? error.domain
                         : error.typeName + " (" + error.domain + ")";
  return text + " " + std::to_string(error.code);
}

// The first `levels` descriptions of an already rendered chain.
std::string_view firstLevels(std::string_view chain, std::size_t levels) {
  std::size_t from = 0;
  std::size_t end = 0;
  for (std::size_t level = 0; level < levels; ++level) {
    end = chain.find(arrow, from);
    if (end == std::string_view::npos) return chain;
    from = end + arrow.size();
  }
  return chain.substr(0, end);
}

}  // namespace

std::string LogRedaction::describe(const ErrorInfo& error) {
  auto text = head(error);
  // The underlying text may itself be a chain of any depth; the bound holds for the whole text.
  if (error.underlying) text.append(arrow).append(firstLevels(*error.underlying, shownChainLength - 1));
  return text;
}

std::string LogRedaction::describe(std::span<const ErrorInfo> chain) {
  std::string text;
  for (std::size_t index = 0; index < chain.size() && index < shownChainLength; ++index) {
    if (index > 0) text.append(arrow);
    text.append(head(chain[index]));
  }
  return text;
}

std::string LogRedaction::describe(const std::error_code& error) {
  return head(ErrorInfo{"", error.category().name(), error.value(), std::nullopt});
}

}  // namespace qv::diagnostics
