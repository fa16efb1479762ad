// The transfer failure tables.
#include "AgentCore/transfers/TransferFailures.h"

#include "contracts/TransferErrors.h"
#include "core/Variant.h"

namespace qv::agent::TransferFailures {

namespace File = files::FileAccessFailureCase;
namespace Archive = files::ArchiveFailureCase;
namespace Transfer = domain::TransferErrorCase;

domain::TransferError fromFile(const files::FileAccessFailure& failure, const std::optional<domain::WorkspacePath>& path,
                               std::int64_t required) {
  if (auto* io = std::get_if<File::io>(&failure)) return Transfer::ioFailure{io->code};
  if (qv::is<File::missing>(failure) || qv::is<File::notAFile>(failure) || qv::is<File::notADirectory>(failure)) {
    if (path) return Transfer::notFound{*path};
    return Transfer::ioFailure{-1};
  }
  if (qv::is<File::permissionDenied>(failure)) {
    if (path) return Transfer::permissionDenied{*path};
    return Transfer::ioFailure{-1};
  }
  if (qv::is<File::outOfSpace>(failure)) return Transfer::insufficientSpace{required};
  if (qv::is<File::outsideWorkspace>(failure)) return Transfer::outsideWorkspace{};
  return Transfer::ioFailure{-1};
}

domain::TransferError fromArchive(const files::ArchiveFailure& failure, const domain::WorkspacePath& archivePath) {
  return std::visit(
      qv::overloaded{
          [](const Archive::tooManyEntries& value) -> domain::TransferError { return Transfer::tooLarge{value.limit}; },
          [](const Archive::tooLarge& value) -> domain::TransferError { return Transfer::tooLarge{value.limit}; },
          [](const Archive::io& value) -> domain::TransferError { return Transfer::ioFailure{value.code}; },
          [](const Archive::notAnArchive&) -> domain::TransferError { return Transfer::notAnArchive{}; },
          [](const Archive::encrypted&) -> domain::TransferError { return Transfer::archiveEncrypted{}; },
          [](const Archive::damaged&) -> domain::TransferError { return Transfer::archiveDamaged{}; },
          [&](const Archive::missing&) -> domain::TransferError { return Transfer::notFound{archivePath}; },
          [](const Archive::outOfSpace&) -> domain::TransferError { return Transfer::insufficientSpace{0}; },
      },
      failure);
}

domain::TransferError fromPlacing(const files::TransferFailure& failure) {
  if (auto* size = std::get_if<files::TransferFailureCase::sizeMismatch>(&failure))
    return Transfer::sizeMismatch{size->expected, size->actual};
  if (auto* io = std::get_if<files::TransferFailureCase::io>(&failure)) return Transfer::ioFailure{io->code};
  return Transfer::checksumMismatch{};
}

ServiceFailure serviceFailure(const domain::TransferError& failure) {
  auto payload = contracts::transferErrorPayload(failure);
  return ServiceFailure{std::move(payload.code), std::move(payload.domain), payload.retryable, std::move(payload.details)};
}

}  // namespace qv::agent::TransferFailures
