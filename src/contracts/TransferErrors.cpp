// The transfer failure table: code, retryable flag and the only detail a failure may carry.
#include "contracts/TransferErrors.h"

#include <variant>

namespace qv::contracts {

namespace TransferErrorCode {

namespace {

ServiceErrorPayload failure(std::string_view code,
                            std::optional<ServiceErrorDetails> details = std::nullopt) {
  return ServiceErrorPayload{std::string(code), std::string(domain), code == ioFailure, std::move(details)};
}

}  // namespace

namespace cases = domain::TransferErrorCase;

ServiceErrorPayload payload(const cases::transferNotFound&) {
  return failure(TransferErrorCode::transferNotFound);
}
ServiceErrorPayload payload(const cases::sizeMismatch&) {
  return failure(TransferErrorCode::sizeMismatch);
}
ServiceErrorPayload payload(const cases::insufficientSpace& value) {
  return failure(TransferErrorCode::insufficientSpace, ServiceErrorDetails::forLimit(value.required));
}
ServiceErrorPayload payload(const cases::ioFailure&) {
  return failure(TransferErrorCode::ioFailure);
}
ServiceErrorPayload payload(const cases::notFound&) {
  return failure(TransferErrorCode::notFound);
}
ServiceErrorPayload payload(const cases::permissionDenied&) {
  return failure(TransferErrorCode::permissionDenied);
}
ServiceErrorPayload payload(const cases::workspaceUnavailable&) {
  return failure(TransferErrorCode::workspaceUnavailable);
}
ServiceErrorPayload payload(const cases::tooLarge& value) {
  return failure(TransferErrorCode::tooLarge, ServiceErrorDetails::forLimit(value.limit));
}
ServiceErrorPayload payload(const cases::checksumMismatch&) {
  return failure(TransferErrorCode::checksumMismatch);
}
ServiceErrorPayload payload(const cases::outsideWorkspace&) {
  return failure(TransferErrorCode::outsideWorkspace);
}
ServiceErrorPayload payload(const cases::cancelled&) {
  return failure(TransferErrorCode::cancelled);
}
ServiceErrorPayload payload(const cases::notAnArchive&) {
  return failure(TransferErrorCode::notAnArchive);
}
ServiceErrorPayload payload(const cases::archiveEncrypted&) {
  return failure(TransferErrorCode::archiveEncrypted);
}
ServiceErrorPayload payload(const cases::archiveDamaged&) {
  return failure(TransferErrorCode::archiveDamaged);
}

}  // namespace TransferErrorCode

ServiceErrorPayload transferErrorPayload(const domain::TransferError& failure) {
  return std::visit([](const auto& value) { return TransferErrorCode::payload(value); }, failure);
}

}  // namespace qv::contracts
