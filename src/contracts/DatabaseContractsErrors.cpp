// Database failures as wire errors, one row per case.
#include "contracts/DatabaseContractsErrors.h"

#include "contracts/DatabaseContractsResults.h"
#include "core/Enum.h"

namespace qv::contracts {

ServiceErrorPayload databaseErrorPayload(const domain::DatabaseError& error) {
  using namespace domain::DatabaseErrorCase;
  const auto plain = [](std::string_view code, bool retryable = false) {
    return ServiceErrorPayload{std::string(code), std::string(DatabaseErrorCode::domain), retryable, {}};
  };
  // Every case with a payload carries exactly one detail field.
  const auto detailed = [&](std::string_view code, auto fill, bool retryable = false) {
    auto payload = plain(code, retryable);
    fill(payload.details.emplace());
    return payload;
  };
  return std::visit(
      qv::overloaded{
          [&](const notFound&) { return plain(DatabaseErrorCode::notFound); },
          [&](const outsideWorkspace&) { return plain(DatabaseErrorCode::outsideWorkspace); },
          [&](const workspaceUnavailable&) { return plain(DatabaseErrorCode::workspaceUnavailable, true); },
          [&](const unsupportedSource&) { return plain(DatabaseErrorCode::unsupportedSource); },
          [&](const notADatabase&) { return plain(DatabaseErrorCode::notADatabase); },
          [&](const busy&) { return plain(DatabaseErrorCode::busy, true); },
          [&](const unreadable& value) {
            return detailed(DatabaseErrorCode::unreadable,
                            [&](ServiceErrorDetails& details) { details.systemCode = value.code; });
          },
          [&](const objectNotFound& value) {
            return detailed(DatabaseErrorCode::objectNotFound,
                            [&](ServiceErrorDetails& details) { details.reference = value.name; });
          },
          [&](const columnNotFound& value) {
            return detailed(DatabaseErrorCode::columnNotFound,
                            [&](ServiceErrorDetails& details) { details.reference = value.name; });
          },
          [&](const rejected& value) {
            return detailed(DatabaseErrorCode::rejected, [&](ServiceErrorDetails& details) {
              details.rejection = std::string(qv::rawValue(value.reason));
            });
          },
          [&](const failed& value) {
            return detailed(DatabaseErrorCode::failed,
                            [&](ServiceErrorDetails& details) { details.databaseMessage = value.message; });
          },
          [&](const timedOut& value) {
            return detailed(DatabaseErrorCode::timedOut,
                            [&](ServiceErrorDetails& details) { details.limit = wholeMilliseconds(value.limit); });
          },
          [&](const connectionNotFound&) { return plain(DatabaseErrorCode::connectionNotFound); },
          [&](const connectionFailed& value) {
            return detailed(
                DatabaseErrorCode::connectionFailed,
                [&](ServiceErrorDetails& details) { details.databaseMessage = value.message; }, true);
          },
          [&](const authenticationFailed& value) {
            return detailed(DatabaseErrorCode::authenticationFailed,
                            [&](ServiceErrorDetails& details) { details.databaseMessage = value.message; });
          },
          [&](const tlsFailed& value) {
            return detailed(DatabaseErrorCode::tlsFailed,
                            [&](ServiceErrorDetails& details) { details.databaseMessage = value.message; });
          },
          [&](const changesNotAllowed&) { return plain(DatabaseErrorCode::changesNotAllowed); },
          [&](const rowTooLarge& value) {
            return detailed(DatabaseErrorCode::rowTooLarge,
                            [&](ServiceErrorDetails& details) { details.limit = value.limit; });
          },
          [&](const readOnly&) { return plain(DatabaseErrorCode::readOnly); },
          [&](const valueChanged& value) {
            return detailed(DatabaseErrorCode::valueChanged,
                            [&](ServiceErrorDetails& details) { details.currentValue = toDTO(value.current); });
          },
          [&](const rowNotFound&) { return plain(DatabaseErrorCode::rowNotFound); },
          [&](const editRejected& value) {
            return detailed(DatabaseErrorCode::editRejected, [&](ServiceErrorDetails& details) {
              details.rejection = std::string(qv::rawValue(value.reason));
            });
          },
          [&](const exportNotAllowed&) { return plain(DatabaseErrorCode::exportNotAllowed); },
      },
      error);
}

domain::DatabaseError databaseError(const domain::WorkspaceError& error) {
  using namespace domain::WorkspaceErrorCase;
  return std::visit(qv::overloaded{
                        [](const unknownWorkspace&) -> domain::DatabaseError {
                          return domain::DatabaseErrorCase::workspaceUnavailable{};
                        },
                        [](const rootUnavailable&) -> domain::DatabaseError {
                          return domain::DatabaseErrorCase::workspaceUnavailable{};
                        },
                        [](const readOnly&) -> domain::DatabaseError { return domain::DatabaseErrorCase::readOnly{}; },
                        [](const malformedPath&) -> domain::DatabaseError {
                          return domain::DatabaseErrorCase::outsideWorkspace{};
                        },
                        [](const outsideWorkspace&) -> domain::DatabaseError {
                          return domain::DatabaseErrorCase::outsideWorkspace{};
                        },
                    },
                    error);
}

}  // namespace qv::contracts
