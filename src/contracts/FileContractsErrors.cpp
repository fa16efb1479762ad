// File failures as wire errors, and the hash of the device-side file error.
#include "contracts/FileContractsErrors.h"

#include <functional>

#include "core/Coder.h"
#include "core/Hash.h"

namespace qv::contracts {

QV_CONTRACT_ANY_PAYLOAD_CODING(FileDispositionResponse)

ServiceErrorPayload fileErrorPayload(const domain::FileServiceError& failure) {
  using namespace domain::FileServiceErrorCase;
  const auto plain = [](std::string_view code) {
    return ServiceErrorPayload{std::string(code), std::string(FileErrorCode::domain), false, {}};
  };
  return std::visit(
      qv::overloaded{
          [&](const notFound&) { return plain(FileErrorCode::notFound); },
          [&](const permissionDenied&) { return plain(FileErrorCode::permissionDenied); },
          [&](const outsideWorkspace&) { return plain(FileErrorCode::outsideWorkspace); },
          [&](const readOnlyWorkspace&) { return plain(FileErrorCode::readOnlyWorkspace); },
          [&](const workspaceUnavailable&) { return plain(FileErrorCode::workspaceUnavailable); },
          [&](const revisionMismatch& value) {
            auto payload = plain(FileErrorCode::revisionMismatch);
            payload.details.emplace().currentRevision = toDTO(value.current);
            return payload;
          },
          [&](const tooLarge& value) {
            auto payload = plain(FileErrorCode::tooLarge);
            payload.details = ServiceErrorDetails::forLimit(value.limit);
            return payload;
          },
          [&](const notTextual&) { return plain(FileErrorCode::notTextual); },
          [&](const alreadyExists&) { return plain(FileErrorCode::alreadyExists); },
          [&](const directoryNotEmpty&) { return plain(FileErrorCode::directoryNotEmpty); },
          [&](const insufficientSpace&) { return plain(FileErrorCode::insufficientSpace); },
          [&](const notAnArchive&) { return plain(FileErrorCode::notAnArchive); },
          [&](const archiveEncrypted&) { return plain(FileErrorCode::archiveEncrypted); },
          [&](const archiveDamaged&) { return plain(FileErrorCode::archiveDamaged); },
          [&](const ioFailure&) {
            auto payload = plain(FileErrorCode::ioFailure);
            payload.retryable = true;
            return payload;
          },
      },
      failure);
}

}  // namespace qv::contracts

std::size_t std::hash<qv::contracts::RemoteFileError>::operator()(
    const qv::contracts::RemoteFileError& error) const noexcept {
  using namespace qv::contracts::RemoteFileErrorCase;
  std::size_t seed = error.index();
  const auto combine = [&seed](std::size_t value) { qv::hashCombine(seed, value); };
  if (const auto* value = qv::as<revisionMismatch>(error)) {
    combine(std::hash<std::int64_t>{}(qv::microsecondsSince1970(value->current.modifiedAt)));
    combine(std::hash<std::int64_t>{}(value->current.size));
  } else if (const auto* value = qv::as<tooLarge>(error)) {
    combine(std::hash<std::int64_t>{}(value->limit));
  } else if (const auto* value = qv::as<other>(error)) {
    combine(std::hash<std::string>{}(value->code));
  }
  return seed;
}
