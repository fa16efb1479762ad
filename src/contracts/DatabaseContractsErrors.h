// The database area's wire errors, the mapping of workspace refusals into it, and the device-side error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "contracts/ServiceErrorPayload.h"
#include "core/Variant.h"
#include "domain/ResourceDatabase.h"
#include "domain/Workspace.h"

namespace qv::contracts {

struct DatabaseErrorCode {
  DatabaseErrorCode() = delete;

  static constexpr std::string_view domain = "database";
  static constexpr std::string_view notFound = "NOT_FOUND";
  static constexpr std::string_view outsideWorkspace = "OUTSIDE_WORKSPACE";
  static constexpr std::string_view workspaceUnavailable = "WORKSPACE_UNAVAILABLE";
  static constexpr std::string_view unsupportedSource = "UNSUPPORTED_SOURCE";
  static constexpr std::string_view notADatabase = "NOT_A_DATABASE";
  static constexpr std::string_view busy = "DATABASE_BUSY";
  static constexpr std::string_view unreadable = "DATABASE_UNREADABLE";
  static constexpr std::string_view objectNotFound = "OBJECT_NOT_FOUND";
  static constexpr std::string_view columnNotFound = "COLUMN_NOT_FOUND";
  static constexpr std::string_view rejected = "QUERY_REJECTED";
  static constexpr std::string_view failed = "QUERY_FAILED";
  static constexpr std::string_view timedOut = "QUERY_TIMEOUT";
  static constexpr std::string_view connectionNotFound = "CONNECTION_NOT_FOUND";
  static constexpr std::string_view connectionFailed = "CONNECTION_FAILED";
  static constexpr std::string_view authenticationFailed = "AUTHENTICATION_FAILED";
  static constexpr std::string_view tlsFailed = "TLS_FAILED";
  static constexpr std::string_view changesNotAllowed = "CHANGES_NOT_ALLOWED";
  static constexpr std::string_view rowTooLarge = "ROW_TOO_LARGE";
  static constexpr std::string_view readOnly = "READ_ONLY";
  static constexpr std::string_view valueChanged = "VALUE_CHANGED";
  static constexpr std::string_view rowNotFound = "ROW_NOT_FOUND";
  static constexpr std::string_view editRejected = "EDIT_REJECTED";
  static constexpr std::string_view exportNotAllowed = "EXPORT_NOT_ALLOWED";

  // One row per case of domain::DatabaseError, in its order.
  static constexpr std::array<WireErrorRow, 23> table{{
      {notFound},
      {outsideWorkspace},
      {workspaceUnavailable, true},
      {unsupportedSource},
      {notADatabase},
      {busy, true},
      {unreadable},
      {objectNotFound},
      {columnNotFound},
      {rejected},
      {failed},
      {timedOut},
      {connectionNotFound},
      {connectionFailed, true},
      {authenticationFailed},
      {tlsFailed},
      {changesNotAllowed},
      {rowTooLarge},
      {readOnly},
      {valueChanged},
      {rowNotFound},
      {editRejected},
      {exportNotAllowed},
  }};
};
static_assert(DatabaseErrorCode::table.size() == std::variant_size_v<domain::DatabaseError>);

// The wire error of a database failure: domain "database"; WORKSPACE_UNAVAILABLE, DATABASE_BUSY and
// CONNECTION_FAILED are retryable; at most one detail field, and none at all for the plain cases.
ServiceErrorPayload databaseErrorPayload(const domain::DatabaseError& error);

// How a refusal of the path guard reads for a database file: an unknown or unreachable workspace is
// unavailable, a read-only place is readOnly, a malformed or escaping path is outsideWorkspace.
domain::DatabaseError databaseError(const domain::WorkspaceError& error);

// The device side's view of a database failure; it has no wire form. The first 23 cases mirror the
// database error codes, the last four stand for failures outside the database domain. Every value a
// case carries is optional: a device reads what the wire error's details hold, and an error without
// them is still the same failure.
namespace RemoteDatabaseErrorCase {
using domain::DatabaseErrorCase::busy;
using domain::DatabaseErrorCase::changesNotAllowed;
using domain::DatabaseErrorCase::connectionNotFound;
using domain::DatabaseErrorCase::exportNotAllowed;
using domain::DatabaseErrorCase::notADatabase;
using domain::DatabaseErrorCase::notFound;
using domain::DatabaseErrorCase::outsideWorkspace;
using domain::DatabaseErrorCase::readOnly;
using domain::DatabaseErrorCase::rowNotFound;
using domain::DatabaseErrorCase::unsupportedSource;
using domain::DatabaseErrorCase::workspaceUnavailable;
struct unreadable {
  std::optional<std::int32_t> code;
  friend bool operator==(const unreadable&, const unreadable&) = default;
};
struct objectNotFound {
  std::optional<std::string> name;
  friend bool operator==(const objectNotFound&, const objectNotFound&) = default;
};
struct columnNotFound {
  std::optional<std::string> name;
  friend bool operator==(const columnNotFound&, const columnNotFound&) = default;
};
struct rejected {
  std::optional<domain::DatabaseRejection> reason;
  friend bool operator==(const rejected&, const rejected&) = default;
};
struct failed {
  std::optional<std::string> message;
  friend bool operator==(const failed&, const failed&) = default;
};
// The wire carries the limit in whole milliseconds.
struct timedOut {
  std::optional<std::int64_t> limitMilliseconds;
  friend bool operator==(const timedOut&, const timedOut&) = default;
};
struct connectionFailed {
  std::optional<std::string> message;
  friend bool operator==(const connectionFailed&, const connectionFailed&) = default;
};
struct authenticationFailed {
  std::optional<std::string> message;
  friend bool operator==(const authenticationFailed&, const authenticationFailed&) = default;
};
struct tlsFailed {
  std::optional<std::string> message;
  friend bool operator==(const tlsFailed&, const tlsFailed&) = default;
};
struct rowTooLarge {
  std::optional<std::int64_t> limit;
  friend bool operator==(const rowTooLarge&, const rowTooLarge&) = default;
};
struct valueChanged {
  std::optional<domain::DatabaseValue> current;
  friend bool operator==(const valueChanged&, const valueChanged&) = default;
};
struct editRejected {
  std::optional<domain::DatabaseEditRejection> reason;
  friend bool operator==(const editRejected&, const editRejected&) = default;
};
struct disabledOnMac {
  std::optional<std::string> ability;
  friend bool operator==(const disabledOnMac&, const disabledOnMac&) = default;
};
QV_UNIT_CASE(notPermitted)
QV_UNIT_CASE(unreachable)
QV_UNIT_CASE(incompatible)
}  // namespace RemoteDatabaseErrorCase

using RemoteDatabaseError = std::variant<
    RemoteDatabaseErrorCase::notFound, RemoteDatabaseErrorCase::outsideWorkspace,
    RemoteDatabaseErrorCase::workspaceUnavailable, RemoteDatabaseErrorCase::unsupportedSource,
    RemoteDatabaseErrorCase::notADatabase, RemoteDatabaseErrorCase::busy, RemoteDatabaseErrorCase::unreadable,
    RemoteDatabaseErrorCase::objectNotFound, RemoteDatabaseErrorCase::columnNotFound, RemoteDatabaseErrorCase::rejected,
    RemoteDatabaseErrorCase::failed, RemoteDatabaseErrorCase::timedOut, RemoteDatabaseErrorCase::connectionNotFound,
    RemoteDatabaseErrorCase::connectionFailed, RemoteDatabaseErrorCase::authenticationFailed,
    RemoteDatabaseErrorCase::tlsFailed, RemoteDatabaseErrorCase::changesNotAllowed,
    RemoteDatabaseErrorCase::rowTooLarge, RemoteDatabaseErrorCase::readOnly, RemoteDatabaseErrorCase::valueChanged,
    RemoteDatabaseErrorCase::rowNotFound, RemoteDatabaseErrorCase::editRejected,
    RemoteDatabaseErrorCase::exportNotAllowed, RemoteDatabaseErrorCase::disabledOnMac,
    RemoteDatabaseErrorCase::notPermitted, RemoteDatabaseErrorCase::unreachable, RemoteDatabaseErrorCase::incompatible>;

}  // namespace qv::contracts
