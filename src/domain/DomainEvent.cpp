// Object keys of event subjects, written and read back.
#include "domain/DomainEvent.h"

namespace qv::domain {

std::optional<std::string> objectKey(const EventSubject& subject) {
  using namespace EventSubjectCase;
  return std::visit(
      qv::overloaded{
          [](const managedProcess& value) -> std::optional<std::string> { return "process:" + value.id.rawValue.text(); },
          [](const aiSession& value) -> std::optional<std::string> { return "ai:" + value.id.rawValue.text(); },
          [](const terminalSession& value) -> std::optional<std::string> {
            return "terminal:" + value.id.rawValue.text();
          },
          [](const transfer& value) -> std::optional<std::string> { return "transfer:" + value.id.rawValue.text(); },
          [](const device& value) -> std::optional<std::string> { return "device:" + value.id.rawValue; },
          [](const pipeline& value) -> std::optional<std::string> {
            return "pipeline:" + value.account.text() + ":" + value.pipeline;
          },
          [](const none&) -> std::optional<std::string> { return std::nullopt; },
      },
      subject);
}

namespace {

std::optional<qv::Uuid> uuidAfterPrefix(std::optional<std::string_view> key, std::string_view prefix) {
  if (!key || !key->starts_with(prefix)) return std::nullopt;
  return qv::Uuid::parse(key->substr(prefix.size()));
}

}  // namespace

std::optional<AISessionID> aiSessionIDFromObjectKey(std::optional<std::string_view> key) {
  if (auto uuid = uuidAfterPrefix(key, "ai:")) return AISessionID{*uuid};
  return std::nullopt;
}

std::optional<TerminalSessionID> terminalSessionIDFromObjectKey(std::optional<std::string_view> key) {
  if (auto uuid = uuidAfterPrefix(key, "terminal:")) return TerminalSessionID{*uuid};
  return std::nullopt;
}

std::optional<ManagedProcessID> managedProcessIDFromObjectKey(std::optional<std::string_view> key) {
  if (auto uuid = uuidAfterPrefix(key, "process:")) return ManagedProcessID{*uuid};
  return std::nullopt;
}

}  // namespace qv::domain
