// Conversions of the candidates and schema payloads.
#include "contracts/DatabaseContractsSchema.h"

#include "core/Coder.h"
#include "core/Enum.h"

namespace qv::contracts {

DatabaseCandidateDTO toDTO(const domain::DatabaseCandidate& candidate) {
  return {candidate.path.workspace.rawValue, candidate.path.components, candidate.size, candidate.modifiedAt};
}

DatabaseCandidatesDTO toDTO(const domain::DatabaseCandidates& candidates) {
  DatabaseCandidatesDTO dto{{}, candidates.truncated};
  dto.databases.reserve(candidates.databases.size());
  for (const auto& candidate : candidates.databases) dto.databases.push_back(toDTO(candidate));
  return dto;
}

DatabaseColumnDTO toDTO(const domain::DatabaseColumn& column) {
  return {column.name, column.declaredType, column.notNull, column.primaryKeyPosition, column.defaultValue};
}

domain::DatabaseColumn toDomain(const DatabaseColumnDTO& column) {
  return {column.name, column.declaredType, column.notNull, column.primaryKeyPosition, column.defaultValue};
}

DatabaseObjectDTO toDTO(const domain::DatabaseObject& object) {
  DatabaseObjectDTO dto{object.name, object.namespace_, std::string(qv::rawValue(object.kind)), object.withoutRowID,
                        object.rowCount, {}};
  for (const auto& column : object.columns) dto.columns.push_back(toDTO(column));
  return dto;
}

domain::DatabaseObject toDomain(const DatabaseObjectDTO& object) {
  auto kind = domain::DatabaseObjectKind::table;
  if (object.kind == "view") kind = domain::DatabaseObjectKind::view;
  else if (object.kind == "virtualTable") kind = domain::DatabaseObjectKind::virtualTable;
  domain::DatabaseObject value{object.name, object.namespace_, kind, {}, object.withoutRowID, object.rowCount};
  for (const auto& column : object.columns) value.columns.push_back(toDomain(column));
  return value;
}

DatabaseSchemaDTO toDTO(const domain::DatabaseSchema& schema) {
  DatabaseSchemaDTO dto{schema.readMode, schema.journalMode, schema.fileSize, schema.serverVersion, {}, {}};
  for (const auto& object : schema.objects) dto.objects.push_back(toDTO(object));
  if (schema.editable) dto.editable = true;
  return dto;
}

domain::DatabaseSchema toDomain(const DatabaseSchemaDTO& schema) {
  domain::DatabaseSchema value{schema.readMode, schema.journalMode, schema.fileSize, schema.serverVersion, {},
                               schema.editable.value_or(false)};
  for (const auto& object : schema.objects) value.objects.push_back(toDomain(object));
  return value;
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, DatabaseCandidatesRequest, DatabaseCandidateDTO, DatabaseCandidatesDTO,
    DatabaseSchemaRequest, DatabaseColumnDTO, DatabaseObjectDTO, DatabaseSchemaDTO)
