// Database failures as wire errors, one row per case.
#include "contracts/DatabaseContractsErrors.h"

#include "contracts/DatabaseContractsResults.h"
#include "core/Enum.h"

namespace qv::contracts {

ServiceErrorPayload databaseErrorPayload(const domain::DatabaseError& error) {
  using namespace domain::DatabaseErrorCase;
  auto payload = wireErrorPayload(DatabaseErrorCode::domain, DatabaseErrorCode::table[error.index()]);
  // Every case with a payload carries exactly one detail field; the plain cases carry none.
  const auto details = [&payload]() -> ServiceErrorDetails& { return payload.details.emplace(); };
  std::visit(qv::overloaded{
                 [&](const unreadable& value) { details().systemCode = value.code; },
                 [&](const objectNotFound& value) { details().reference = value.name; },
                 [&](const columnNotFound& value) { details().reference = value.name; },
                 [&](const rejected& value) { details().rejection = std::string(qv::rawValue(value.reason)); },
                 [&](const failed& value) { details().databaseMessage = value.message; },
                 [&](const timedOut& value) { details().limit = wholeMilliseconds(value.limit); },
                 [&](const connectionFailed& value) { details().databaseMessage = value.message; },
                 [&](const authenticationFailed& value) { details().databaseMessage = value.message; },
                 [&](const tlsFailed& value) { details().databaseMessage = value.message; },
                 [&](const rowTooLarge& value) { details().limit = value.limit; },
                 [&](const valueChanged& value) { details().currentValue = toDTO(value.current); },
                 [&](const editRejected& value) { details().rejection = std::string(qv::rawValue(value.reason)); },
                 [](const auto&) {},
             },
             error);
  return payload;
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
