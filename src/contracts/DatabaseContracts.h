// How a database request names its database (a workspace file, a saved server connection or a simulator
// store) and how one cell value travels, in either direction.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/CoderFwd.h"

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Uuid.h"
#include "core/Variant.h"
#include "domain/Identifiers.h"
#include "domain/ResourceDatabase.h"

namespace qv::contracts {

// A SQLite file inside a shared workspace; the path is resolved through the path guard, never used as is.
struct DatabaseFileSourceDTO {
  qv::Uuid workspace;
  std::vector<std::string> path;
  friend bool operator==(const DatabaseFileSourceDTO&, const DatabaseFileSourceDTO&) = default;
};
QV_RECORD(DatabaseFileSourceDTO, workspace, path)

struct DatabaseConnectionSourceDTO {
  domain::DatabaseConnectionID id;
  friend bool operator==(const DatabaseConnectionSourceDTO&, const DatabaseConnectionSourceDTO&) = default;
};
QV_RECORD(DatabaseConnectionSourceDTO, id)

struct DatabaseSimulatorSourceDTO {
  qv::Uuid device;
  std::string container;
  std::vector<std::string> path;

  friend bool operator==(const DatabaseSimulatorSourceDTO&, const DatabaseSimulatorSourceDTO&) = default;
};
QV_RECORD(DatabaseSimulatorSourceDTO, device, container, path)

// Its JSON form is an object with the one key of its case; an object naming no known case (the empty
// object included) reads as unsupported, which the database service refuses. When several case keys
// are present the first non-null of file, connection, simulator wins; a case key whose value does not
// decode fails the whole payload.
namespace DatabaseSourceDTOCase {
struct file {
  DatabaseFileSourceDTO source;
  friend bool operator==(const file&, const file&) = default;
};
struct connection {
  DatabaseConnectionSourceDTO source;
  friend bool operator==(const connection&, const connection&) = default;
};
struct simulator {
  DatabaseSimulatorSourceDTO source;
  friend bool operator==(const simulator&, const simulator&) = default;
};
QV_UNIT_CASE(unsupported)
}  // namespace DatabaseSourceDTOCase

using DatabaseSourceDTO = std::variant<DatabaseSourceDTOCase::file, DatabaseSourceDTOCase::connection,
                                       DatabaseSourceDTOCase::simulator, DatabaseSourceDTOCase::unsupported>;

namespace DatabaseSourceDTOCase {
std::expected<nlohmann::ordered_json, qv::EncodeError> encodeValue(const DatabaseSourceDTO& source,
                                                                   const qv::CodingContext& context);
std::expected<void, qv::DecodeError> decodeValue(const nlohmann::ordered_json& json, DatabaseSourceDTO& source,
                                                 const qv::CodingContext& context, qv::CodingPath& path);
}  // namespace DatabaseSourceDTOCase

// One cell value. Only the fields of its kind are written; an infinite real travels as the text
// "Infinity" or "-Infinity" because JSON has no number for it.
struct DatabaseValueDTO {
  QV_NESTED_ENUM(Kind, null, integer, real, text, blob)

  Kind kind = Kind::null;
  std::optional<std::int64_t> integer;
  std::optional<double> real;
  std::optional<std::string> text;
  std::optional<qv::Bytes> blobPrefix;
  std::optional<std::int64_t> byteCount;

  friend bool operator==(const DatabaseValueDTO&, const DatabaseValueDTO&) = default;
};
QV_RECORD(DatabaseValueDTO, kind, integer, real, text, blobPrefix, byteCount)

// Conversions with the domain.
DatabaseSimulatorSourceDTO toDTO(const domain::SimulatorStoreReference& reference);
domain::SimulatorStoreReference toDomain(const DatabaseSimulatorSourceDTO& source);
DatabaseValueDTO toDTO(const domain::DatabaseValue& value);
// Never fails: what a kind cannot be read as (a real without number or infinity text, an integer
// without number) reads as null.
domain::DatabaseValue toDomain(const DatabaseValueDTO& value);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, DatabaseFileSourceDTO, DatabaseConnectionSourceDTO, DatabaseSimulatorSourceDTO,
    DatabaseSourceDTO, DatabaseValueDTO)
