// Finding databases and learning their structure: the candidates and schema requests and answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/DatabaseContracts.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/ResourceDatabase.h"

namespace qv::contracts {

// Absent workspace (missing or null) asks for every shared workspace.
struct DatabaseCandidatesRequest {
  std::optional<qv::Uuid> workspace;
  friend bool operator==(const DatabaseCandidatesRequest&, const DatabaseCandidatesRequest&) = default;
};
QV_RECORD(DatabaseCandidatesRequest, workspace)

struct DatabaseCandidateDTO {
  qv::Uuid workspace;
  std::vector<std::string> path;
  std::int64_t size = 0;
  qv::Timestamp modifiedAt{};
  friend bool operator==(const DatabaseCandidateDTO&, const DatabaseCandidateDTO&) = default;
};
QV_RECORD(DatabaseCandidateDTO, workspace, path, size, modifiedAt)

struct DatabaseCandidatesDTO {
  std::vector<DatabaseCandidateDTO> databases;
  bool truncated = false;
  friend bool operator==(const DatabaseCandidatesDTO&, const DatabaseCandidatesDTO&) = default;
};
QV_RECORD(DatabaseCandidatesDTO, databases, truncated)

struct DatabaseSchemaRequest {
  DatabaseSourceDTO source;
  friend bool operator==(const DatabaseSchemaRequest&, const DatabaseSchemaRequest&) = default;
};
QV_RECORD(DatabaseSchemaRequest, source)

struct DatabaseColumnDTO {
  std::string name;
  std::optional<std::string> declaredType;
  bool notNull = false;
  std::int64_t primaryKeyPosition = 0;
  std::optional<std::string> defaultValue;
  friend bool operator==(const DatabaseColumnDTO&, const DatabaseColumnDTO&) = default;
};
QV_RECORD(DatabaseColumnDTO, name, declaredType, notNull, primaryKeyPosition, defaultValue)

// `kind` is plain text on the wire so that a newer kind never makes a schema unreadable.
struct DatabaseObjectDTO {
  std::string name;
  std::optional<std::string> namespace_;
  std::string kind;
  bool withoutRowID = false;
  std::optional<std::int64_t> rowCount;
  std::vector<DatabaseColumnDTO> columns;
  friend bool operator==(const DatabaseObjectDTO&, const DatabaseObjectDTO&) = default;
};
QV_RECORD_FIELDS(DatabaseObjectDTO, qv::field("name", &DatabaseObjectDTO::name),
                 qv::field("namespace", &DatabaseObjectDTO::namespace_), qv::field("kind", &DatabaseObjectDTO::kind),
                 qv::field("withoutRowID", &DatabaseObjectDTO::withoutRowID),
                 qv::field("rowCount", &DatabaseObjectDTO::rowCount), qv::field("columns", &DatabaseObjectDTO::columns))
QV_CHECK_RECORD(DatabaseObjectDTO, name, namespace_, kind, withoutRowID, rowCount, columns)

// `editable` is written only as true; absent reads as false.
struct DatabaseSchemaDTO {
  domain::DatabaseReadMode readMode = domain::DatabaseReadMode::live;
  std::optional<std::string> journalMode;
  std::optional<std::int64_t> fileSize;
  std::optional<std::string> serverVersion;
  std::vector<DatabaseObjectDTO> objects;
  std::optional<bool> editable;
  friend bool operator==(const DatabaseSchemaDTO&, const DatabaseSchemaDTO&) = default;
};
QV_RECORD(DatabaseSchemaDTO, readMode, journalMode, fileSize, serverVersion, objects, editable)

DatabaseCandidateDTO toDTO(const domain::DatabaseCandidate& candidate);
DatabaseCandidatesDTO toDTO(const domain::DatabaseCandidates& candidates);
DatabaseColumnDTO toDTO(const domain::DatabaseColumn& column);
domain::DatabaseColumn toDomain(const DatabaseColumnDTO& column);
DatabaseObjectDTO toDTO(const domain::DatabaseObject& object);
// A kind text other than "view" or "virtualTable" reads as a table.
domain::DatabaseObject toDomain(const DatabaseObjectDTO& object);
DatabaseSchemaDTO toDTO(const domain::DatabaseSchema& schema);
domain::DatabaseSchema toDomain(const DatabaseSchemaDTO& schema);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, DatabaseCandidatesRequest, DatabaseCandidateDTO, DatabaseCandidatesDTO,
    DatabaseSchemaRequest, DatabaseColumnDTO, DatabaseObjectDTO, DatabaseSchemaDTO)
