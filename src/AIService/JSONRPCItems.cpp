// The JSON-RPC tool's items as transcript entries, and the labels of running items.
#include "AIService/JSONRPCAdapter.h"
#include "AIService/detail/JSONRPCItemMapping.h"

namespace qv::ai {

using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;

namespace detail {

std::string contentText(const json* content) {
  if (content == nullptr || !content->is_array()) return {};
  for (const auto& part : *content)
    if (!part.is_object()) return {};
  std::string text;
  for (const auto& part : *content) text += stringMember(part, "text").value_or("");
  return text;
}

std::optional<domain::TranscriptEntry> startedEntry(const json& item, qv::Timestamp at) {
  if (stringMember(item, "type") != "commandExecution") return std::nullopt;
  auto command = stringMember(item, "command");
  if (!command) return std::nullopt;
  return Entry::toolCall{domain::EntryID(Uuid::random()), "shell", *command, at};
}

std::optional<std::pair<std::string, std::string>> startedLabel(const json& item) {
  auto id = stringMember(item, "id");
  auto type = stringMember(item, "type");
  if (!id || !type) return std::nullopt;
  if (*type == "commandExecution") return std::pair{*id, stringMember(item, "command").value_or("")};
  if (*type != "fileChange") return std::nullopt;
  std::string label;
  if (const auto* changes = member(item, "changes"); changes != nullptr && changes->is_array()) {
    for (const auto& change : *changes) {
      auto path = stringMember(change, "path");
      if (!path) continue;
      if (!label.empty()) label += ", ";
      label += *path;
    }
  }
  if (label.empty()) return std::nullopt;
  return std::pair{*id, label};
}

std::vector<domain::TranscriptEntry> completedEntries(const json& item, qv::Timestamp at) {
  auto type = stringMember(item, "type");
  if (!type) return {};
  const domain::EntryID id(Uuid::random());
  std::optional<domain::TranscriptEntry> entry;
  if (*type == "agentMessage") {
    auto text = stringMember(item, "text").value_or("");
    if (!text.empty()) entry = Entry::assistantMessage{id, text, false, at};
  } else if (*type == "userMessage") {
    auto text = contentText(member(item, "content"));
    if (!text.empty()) entry = Entry::userMessage{id, text, false, at};
  } else if (*type == "commandExecution") {
    std::optional<std::int64_t> exitCode;
    if (const auto* code = member(item, "exitCode"); code != nullptr && code->is_number_integer())
      exitCode = code->get<std::int64_t>();
    auto text = JSONRPCItems::outputText(stringMember(item, "aggregatedOutput").value_or(""), exitCode);
    if (!text.empty()) entry = Entry::toolOutput{id, text, false, at};
  } else if (*type == "error") {
    auto text = stringMember(item, "message").value_or("");
    if (!text.empty()) entry = Entry::toolOutput{id, text, false, at};
  } else if (*type != "fileChange") {
    auto text = stringMember(item, "text");
    if (!text) text = contentText(member(item, "content"));
    if (!text->empty()) entry = Entry::assistantMessage{id, "[" + *type + "] " + *text, false, at};
  }
  if (!entry) return {};
  return {std::move(*entry)};
}

}  // namespace detail

namespace JSONRPCItems {

namespace {
json object(std::string_view text) {
  auto parsed = json::parse(text, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}
}  // namespace

std::optional<domain::TranscriptEntry> startedEntry(std::string_view itemJSON, qv::Timestamp at) {
  return detail::startedEntry(object(itemJSON), at);
}
std::optional<std::pair<std::string, std::string>> startedLabel(std::string_view itemJSON) {
  return detail::startedLabel(object(itemJSON));
}
std::vector<domain::TranscriptEntry> completedEntries(std::string_view itemJSON, qv::Timestamp at) {
  return detail::completedEntries(object(itemJSON), at);
}

std::string outputText(const std::string& output, std::optional<std::int64_t> exitCode) {
  if (!exitCode || *exitCode == 0) return output;
  const auto note = "exit code " + std::to_string(*exitCode);
  return output.empty() ? note : output + "\n" + note;
}

}  // namespace JSONRPCItems

}  // namespace qv::ai
