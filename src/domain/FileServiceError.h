// Failures of the file and transfer areas, as far as the umbrella failure needs them; the file
// service completes their cases.
#pragma once

#include <cstdint>
#include <variant>

namespace qv::domain {

namespace FileServiceErrorCase {
// Any other failing system call, with its POSIX error number.
struct ioFailure {
  std::int32_t code = 0;
  friend bool operator==(const ioFailure&, const ioFailure&) = default;
};
}  // namespace FileServiceErrorCase

using FileServiceError = std::variant<FileServiceErrorCase::ioFailure>;

namespace TransferErrorCase {
// A failing system call, or -1 when there is no error number.
struct ioFailure {
  std::int32_t code = 0;
  friend bool operator==(const ioFailure&, const ioFailure&) = default;
};
}  // namespace TransferErrorCase

using TransferError = std::variant<TransferErrorCase::ioFailure>;

}  // namespace qv::domain
