// What each database request needs (capability, owner switch) and what the journal records of it.
#include <nlohmann/json.hpp>

#include "AgentCore/databases/DatabaseAgentService.h"
#include "core/Text.h"

namespace qv::agent {

using wire::MessageType;

namespace {

std::optional<nlohmann::json> jsonObject(const ServiceRequest& request) {
  if (request.isBinary) return std::nullopt;
  auto parsed = nlohmann::json::parse(request.payload.asText(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> uuidText(const nlohmann::json* value) {
  auto raw = text(value);
  if (!raw) return std::nullopt;
  auto uuid = qv::Uuid::parse(*raw);
  return uuid ? std::optional(uuid->text()) : std::nullopt;
}

std::optional<std::string> joinedPath(const nlohmann::json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::string joined;
  for (const auto& part : *value) {
    if (!part.is_string()) return std::nullopt;
    if (!joined.empty()) joined += "/";
    joined += part.get<std::string>();
  }
  return joined.empty() ? std::nullopt : std::optional(joined);
}

// The source's case object when the source is of that kind.
const nlohmann::json* sourceCase(const nlohmann::json& payload, const char* kind) {
  const auto* source = member(payload, "source");
  if (source == nullptr || !source->is_object()) return nullptr;
  for (const char* known : {"file", "connection", "simulator"}) {
    const auto* found = member(*source, known);
    if (found != nullptr && !found->is_null()) return std::string_view(known) == kind ? found : nullptr;
  }
  return nullptr;
}

std::optional<std::string> keyText(const nlohmann::json& key) {
  if (const auto* rowid = member(key, "rowid"); rowid != nullptr && rowid->is_number_integer()) {
    return "rowid " + std::to_string(rowid->get<std::int64_t>());
  }
  if (const auto* columns = member(key, "columns"); columns != nullptr && columns->is_array()) {
    std::string names;
    for (const auto& column : *columns) {
      auto name = column.is_object() ? text(member(column, "column")) : std::nullopt;
      if (!name) continue;
      if (!names.empty()) names += ", ";
      names += *name;
    }
    return names;
  }
  return "?";
}

std::optional<std::string> detail(const nlohmann::json& payload) {
  const auto table = text(member(payload, "table"));
  const auto* key = member(payload, "key");
  const auto column = text(member(payload, "column"));
  if (table && key != nullptr && column) {
    const auto keyed = key->is_object() ? keyText(*key) : std::optional<std::string>("?");
    return *table + " · " + keyed.value_or("?") + " · " + *column;
  }
  if (table) return table->empty() ? std::nullopt : table;
  if (auto sql = text(member(payload, "sql"))) {
    std::string shown = qv::text::graphemePrefix(*sql, 200);
    if (auto destination = text(member(payload, "destination"))) shown = "→ " + *destination + ": " + shown;
    return shown.empty() ? std::nullopt : std::optional(shown);
  }
  return std::nullopt;
}

}  // namespace

domain::CapabilitySet DatabaseAgentService::requiredCapability(MessageType) const {
  return domain::CapabilitySet::files;
}

std::optional<domain::AgentAbility> DatabaseAgentService::requiredAbility(MessageType type) const {
  if (type == MessageType::databaseChanged) return domain::AgentAbility::changeDatabases;
  if (type == MessageType::listSimulatorDatabases) return domain::AgentAbility::readSimulatorDatabases;
  return std::nullopt;
}

std::optional<domain::AgentAbility> DatabaseAgentService::requiredAbility(
    const ServiceRequest& request) const {
  const auto type = request.messageType;
  if (type == MessageType::databaseChanged || type == MessageType::listSimulatorDatabases) {
    return requiredAbility(type);
  }
  // Reading a simulator store needs its switch whatever the request does with it.
  if (type == MessageType::databaseTables || type == MessageType::readDatabaseTable ||
      type == MessageType::runDatabaseQuery || type == MessageType::editDatabaseValue ||
      type == MessageType::exportDatabaseQuery) {
    auto payload = jsonObject(request);
    if (payload && sourceCase(*payload, "simulator") != nullptr)
      return domain::AgentAbility::readSimulatorDatabases;
  }
  return std::nullopt;
}

std::optional<AccessSubject> DatabaseAgentService::accessSubject(const ServiceRequest& request) const {
  auto payload = jsonObject(request);
  if (!payload) return std::nullopt;
  AccessSubject subject;
  subject.detail = detail(*payload);
  if (const auto* store = sourceCase(*payload, "simulator"); store != nullptr && store->is_object()) {
    subject.path = "simulator " + uuidText(member(*store, "device")).value_or("") + " · " +
                   text(member(*store, "container")).value_or("") + " · " +
                   joinedPath(member(*store, "path")).value_or("");
    return subject;
  }
  if (const auto* connection = sourceCase(*payload, "connection");
      connection != nullptr && connection->is_object()) {
    if (auto id = uuidText(member(*connection, "id"))) {
      std::optional<std::string> name;
      if (parts_.servers)
        name = parts_.servers->journalName(domain::DatabaseConnectionID(*qv::Uuid::parse(*id)));
      subject.path = name.value_or(*id);
    }
    return subject;
  }
  if (const auto* file = sourceCase(*payload, "file"); file != nullptr && file->is_object()) {
    subject.workspace = uuidText(member(*file, "workspace"));
    subject.path = joinedPath(member(*file, "path"));
  } else {
    subject.workspace = uuidText(member(*payload, "workspace"));
  }
  return subject;
}

}  // namespace qv::agent
