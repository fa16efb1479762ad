// File failures as wire errors, and the hash of the device-side file error.
#include "contracts/FileContractsErrors.h"

#include <functional>

#include "core/Coder.h"
#include "core/Hash.h"

namespace qv::contracts {

QV_CONTRACT_ANY_PAYLOAD_CODING(FileDispositionResponse)

ServiceErrorPayload fileErrorPayload(const domain::FileServiceError& failure) {
  using namespace domain::FileServiceErrorCase;
  auto payload = wireErrorPayload(FileErrorCode::domain, FileErrorCode::table[failure.index()]);
  if (const auto* mismatch = qv::as<revisionMismatch>(failure))
    payload.details.emplace().currentRevision = toDTO(mismatch->current);
  else if (const auto* large = qv::as<tooLarge>(failure))
    payload.details = ServiceErrorDetails::forLimit(large->limit);
  return payload;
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

QV_CODED_HERE(qv::contracts, FileDispositionRequest)
