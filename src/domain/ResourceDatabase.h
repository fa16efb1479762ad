// The database model that every back end reads into and every request names: cells, schemas, pages,
// queries, row keys, cell edits, sources, catalogues of connections and stores, and the area's failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "core/Variant.h"
#include "domain/Identifiers.h"
#include "domain/WorkspacePath.h"

namespace qv::domain {

// One cell value. Reals compare as floating-point numbers: NaN never equals itself, 0.0 equals -0.0.
namespace DatabaseValueCase {
QV_UNIT_CASE(null)
struct integer {
  std::int64_t value = 0;
  friend bool operator==(const integer&, const integer&) = default;
};
struct real {
  double value = 0;
  friend bool operator==(const real&, const real&) = default;
};
// A cut text holds its beginning and the byte length of the whole text; a whole text has no count.
struct text {
  std::string value;
  std::optional<std::int64_t> fullByteCount;
  friend bool operator==(const text&, const text&) = default;
};
struct blob {
  qv::Bytes prefix;
  std::int64_t byteCount = 0;
  friend bool operator==(const blob&, const blob&) = default;
};
}  // namespace DatabaseValueCase

using DatabaseValue = std::variant<DatabaseValueCase::null, DatabaseValueCase::integer, DatabaseValueCase::real,
                                   DatabaseValueCase::text, DatabaseValueCase::blob>;

// A cut text, or a blob whose prefix is shorter than the whole value.
bool isTruncated(const DatabaseValue& value);

// Hashing consistent with the values' equality: the case's position, then its payload; 0.0 and -0.0 alike.
struct DatabaseValueHash {
  std::size_t operator()(const DatabaseValue& value) const noexcept;
};

QV_ENUM(DatabaseObjectKind, table, view, virtualTable)
QV_ENUM(DatabaseReadMode, live, snapshot)
QV_ENUM(DatabaseStop, rows, bytes)

struct DatabaseColumn {
  std::string name;
  std::optional<std::string> declaredType;
  bool notNull = false;
  // 1-based position in the primary key; 0 when the column is not part of it.
  std::int64_t primaryKeyPosition = 0;
  std::optional<std::string> defaultValue;
  friend bool operator==(const DatabaseColumn&, const DatabaseColumn&) = default;
};

struct DatabaseObject {
  std::string name;
  std::optional<std::string> namespace_;
  DatabaseObjectKind kind = DatabaseObjectKind::table;
  std::vector<DatabaseColumn> columns;
  bool withoutRowID = false;
  std::optional<std::int64_t> rowCount;
  friend bool operator==(const DatabaseObject&, const DatabaseObject&) = default;
};

struct DatabaseSchema {
  DatabaseReadMode readMode = DatabaseReadMode::live;
  std::optional<std::string> journalMode;
  std::optional<std::int64_t> fileSize;
  std::optional<std::string> serverVersion;
  std::vector<DatabaseObject> objects;
  bool editable = false;

  DatabaseSchema with(bool editable) const {
    DatabaseSchema copy = *this;
    copy.editable = editable;
    return copy;
  }
  friend bool operator==(const DatabaseSchema&, const DatabaseSchema&) = default;
};

struct DatabaseResultColumn {
  std::string name;
  std::optional<std::string> declaredType;
  friend bool operator==(const DatabaseResultColumn&, const DatabaseResultColumn&) = default;
};

struct DatabasePage {
  std::vector<DatabaseResultColumn> columns;
  std::vector<std::vector<DatabaseValue>> rows;
  bool hasMore = false;
  std::optional<DatabaseStop> stoppedBy;
  DatabaseReadMode readMode = DatabaseReadMode::live;
  qv::Duration elapsed{};
  friend bool operator==(const DatabasePage&, const DatabasePage&) = default;
};

QV_ENUM(DatabaseFilterRelation, equals, notEquals, contains, less, greater, isNull, isNotNull)

// Whether the relation compares with the filter's value (the two null tests do not).
constexpr bool takesValue(DatabaseFilterRelation relation) {
  return relation != DatabaseFilterRelation::isNull && relation != DatabaseFilterRelation::isNotNull;
}

struct DatabaseFilter {
  std::string column;
  DatabaseFilterRelation relation = DatabaseFilterRelation::equals;
  std::optional<DatabaseValue> value;
  friend bool operator==(const DatabaseFilter&, const DatabaseFilter&) = default;
};

struct DatabaseSort {
  std::string column;
  bool descending = false;
  friend bool operator==(const DatabaseSort&, const DatabaseSort&) = default;
};

// One page request for the rows of a table or view. Table, namespace and column names are free text
// from the device: back ends quote them against their catalogue and never splice them into SQL.
struct DatabaseRowsQuery {
  std::string table;
  std::optional<std::string> namespace_;
  std::vector<DatabaseFilter> filters;
  std::optional<DatabaseSort> sort;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  // Never empty and never with white space at either end; build through make().
  std::optional<std::string> search;

  // Stores every field as given except the search, which is trimmed of white space and line breaks and
  // dropped when nothing remains. Offset and limit are the caller's to bound.
  static DatabaseRowsQuery make(std::string table, std::optional<std::string> namespace_,
                                std::vector<DatabaseFilter> filters, std::optional<DatabaseSort> sort,
                                std::int64_t offset, std::int64_t limit, std::optional<std::string> search);
  friend bool operator==(const DatabaseRowsQuery&, const DatabaseRowsQuery&) = default;
};

struct DatabaseChange {
  std::string command;
  std::optional<std::int64_t> rowsAffected;
  qv::Duration elapsed{};
  friend bool operator==(const DatabaseChange&, const DatabaseChange&) = default;
};

struct DatabaseKeyValue {
  std::string column;
  DatabaseValue value;
  friend bool operator==(const DatabaseKeyValue&, const DatabaseKeyValue&) = default;
};

namespace DatabaseRowKeyCase {
struct rowid {
  std::int64_t value = 0;
  friend bool operator==(const rowid&, const rowid&) = default;
};
struct columns {
  std::vector<DatabaseKeyValue> values;
  friend bool operator==(const columns&, const columns&) = default;
};
}  // namespace DatabaseRowKeyCase

using DatabaseRowKey = std::variant<DatabaseRowKeyCase::rowid, DatabaseRowKeyCase::columns>;

struct DatabaseCellUpdate {
  std::string table;
  DatabaseRowKey key;
  std::string column;
  DatabaseValue previous;
  DatabaseValue value;
  friend bool operator==(const DatabaseCellUpdate&, const DatabaseCellUpdate&) = default;
};

QV_ENUM(DatabaseRejection, writes, otherFile, pragma, multipleStatements, tooLong, notAChange)
QV_ENUM(DatabaseEditRejection, notATable, keyMismatch, valueNotEditable, sideEffects)
QV_ENUM(DatabaseEngine, postgresql, mysql)
QV_ENUM(DatabaseEncryption, none, required, verified)

constexpr std::int64_t defaultPort(DatabaseEngine engine) { return engine == DatabaseEngine::postgresql ? 5432 : 3306; }

namespace DatabaseHost {
// Whether a host names this computer: "localhost" (any case, one trailing dot allowed), an IPv4 address
// in 127.0.0.0/8 written as one, or the IPv6 loopback address in any spelling, with square brackets and
// spaces at the ends ignored. Names are never resolved, and a name that merely starts with "127." is
// not a loopback host: passwords go out in the clear only to loopback hosts.
bool isLoopbackHost(std::string_view host);
}  // namespace DatabaseHost

// No TLS for a loopback host, a verified certificate for every other host.
DatabaseEncryption suggestedEncryption(std::string_view host);
// The level an ssl mode of a connection URL names ("disable", "require", "verify-full", …, any case);
// none for a mode this system does not know.
std::optional<DatabaseEncryption> encryptionForSslMode(std::string_view mode);
QV_ENUM(SimulatorContainerKind, app, group)

// A saved server connection as devices may see it: no user name, password or certificate.
struct DatabaseConnectionSummary {
  DatabaseConnectionID id;
  std::string name;
  DatabaseEngine engine = DatabaseEngine::postgresql;
  std::string host;
  std::int64_t port = 0;
  std::string database;
  DatabaseEncryption encryption = DatabaseEncryption::none;
  bool allowsChanges = false;
  friend bool operator==(const DatabaseConnectionSummary&, const DatabaseConnectionSummary&) = default;
};

// Where a simulator app's SQLite store lies: the device, the container and the path inside it.
struct SimulatorStoreReference {
  qv::Uuid device;
  std::string container;
  std::vector<std::string> path;
  friend bool operator==(const SimulatorStoreReference&, const SimulatorStoreReference&) = default;
};

struct SimulatorStore {
  SimulatorStoreReference reference;
  std::string deviceName;
  std::optional<std::string> runtime;
  bool booted = false;
  SimulatorContainerKind containerKind = SimulatorContainerKind::app;
  std::optional<std::string> appName;
  std::int64_t size = 0;
  qv::Timestamp modifiedAt{};
  friend bool operator==(const SimulatorStore&, const SimulatorStore&) = default;
};

struct SimulatorStores {
  std::vector<SimulatorStore> stores;
  bool truncated = false;
  friend bool operator==(const SimulatorStores&, const SimulatorStores&) = default;
};

struct DatabaseCandidate {
  WorkspacePath path;
  std::int64_t size = 0;
  qv::Timestamp modifiedAt{};
  friend bool operator==(const DatabaseCandidate&, const DatabaseCandidate&) = default;
};

struct DatabaseCandidates {
  std::vector<DatabaseCandidate> databases;
  bool truncated = false;
  friend bool operator==(const DatabaseCandidates&, const DatabaseCandidates&) = default;
};

// A database file resolved inside a workspace by the path guard.
struct DatabaseLocation {
  WorkspacePath path;
  std::filesystem::path fileURL;
  friend bool operator==(const DatabaseLocation&, const DatabaseLocation&) = default;
};

namespace DatabaseErrorCase {
QV_UNIT_CASE(notFound)
QV_UNIT_CASE(outsideWorkspace)
QV_UNIT_CASE(workspaceUnavailable)
QV_UNIT_CASE(unsupportedSource)
QV_UNIT_CASE(notADatabase)
QV_UNIT_CASE(busy)
struct unreadable {
  std::int32_t code = 0;
  friend bool operator==(const unreadable&, const unreadable&) = default;
};
struct objectNotFound {
  std::string name;
  friend bool operator==(const objectNotFound&, const objectNotFound&) = default;
};
struct columnNotFound {
  std::string name;
  friend bool operator==(const columnNotFound&, const columnNotFound&) = default;
};
struct rejected {
  DatabaseRejection reason = DatabaseRejection::writes;
  friend bool operator==(const rejected&, const rejected&) = default;
};
struct failed {
  std::string message;
  friend bool operator==(const failed&, const failed&) = default;
};
struct timedOut {
  qv::Duration limit{};
  friend bool operator==(const timedOut&, const timedOut&) = default;
};
QV_UNIT_CASE(connectionNotFound)
struct connectionFailed {
  std::string message;
  friend bool operator==(const connectionFailed&, const connectionFailed&) = default;
};
struct authenticationFailed {
  std::string message;
  friend bool operator==(const authenticationFailed&, const authenticationFailed&) = default;
};
struct tlsFailed {
  std::string message;
  friend bool operator==(const tlsFailed&, const tlsFailed&) = default;
};
QV_UNIT_CASE(changesNotAllowed)
struct rowTooLarge {
  std::int64_t limit = 0;
  friend bool operator==(const rowTooLarge&, const rowTooLarge&) = default;
};
QV_UNIT_CASE(readOnly)
struct valueChanged {
  DatabaseValue current;
  friend bool operator==(const valueChanged&, const valueChanged&) = default;
};
QV_UNIT_CASE(rowNotFound)
struct editRejected {
  DatabaseEditRejection reason = DatabaseEditRejection::notATable;
  friend bool operator==(const editRejected&, const editRejected&) = default;
};
QV_UNIT_CASE(exportNotAllowed)
}  // namespace DatabaseErrorCase

using DatabaseError =
    std::variant<DatabaseErrorCase::notFound, DatabaseErrorCase::outsideWorkspace,
                 DatabaseErrorCase::workspaceUnavailable, DatabaseErrorCase::unsupportedSource,
                 DatabaseErrorCase::notADatabase, DatabaseErrorCase::busy, DatabaseErrorCase::unreadable,
                 DatabaseErrorCase::objectNotFound, DatabaseErrorCase::columnNotFound, DatabaseErrorCase::rejected,
                 DatabaseErrorCase::failed, DatabaseErrorCase::timedOut, DatabaseErrorCase::connectionNotFound,
                 DatabaseErrorCase::connectionFailed, DatabaseErrorCase::authenticationFailed,
                 DatabaseErrorCase::tlsFailed, DatabaseErrorCase::changesNotAllowed, DatabaseErrorCase::rowTooLarge,
                 DatabaseErrorCase::readOnly, DatabaseErrorCase::valueChanged, DatabaseErrorCase::rowNotFound,
                 DatabaseErrorCase::editRejected, DatabaseErrorCase::exportNotAllowed>;

}  // namespace qv::domain
