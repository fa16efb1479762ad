// The binary terminal payloads (output frames and secret frames) and the terminal wire error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "contracts/ServiceErrorPayload.h"
#include "core/Bytes.h"
#include "core/Uuid.h"
#include "domain/ResourceTerminal.h"

namespace qv::contracts {

// Output frame: the sequence number (8 bytes, big-endian), a marks byte (bit 0 truncatedBefore, bit 1
// isHistory, other bits written as 0 and ignored), then the output bytes.
namespace TerminalOutputFraming {

inline constexpr std::size_t headerLength = 9;

struct Frame {
  std::uint64_t sequence = 0;
  bool truncatedBefore = false;
  bool isHistory = false;
  qv::Bytes bytes;

  friend bool operator==(const Frame&, const Frame&) = default;
};

// One allocation of the final size; the output bytes are copied once.
qv::Bytes encode(std::uint64_t sequence, bool truncatedBefore, bool isHistory,
                 std::span<const std::uint8_t> bytes);
// None for a payload shorter than the header; any marks and output bytes are accepted.
std::optional<Frame> decode(std::span<const std::uint8_t> payload);

}  // namespace TerminalOutputFraming

// Secret frame: the session's UUID as its 16 bytes in text order, then the secret's bytes. The secret
// never leaves SecretBytes, which wipe themselves.
namespace TerminalSecretFraming {

inline constexpr std::size_t headerLength = 16;

struct Frame {
  qv::Uuid session;
  qv::SecretBytes secret;
};

qv::SecretBytes encode(const qv::Uuid& session, std::span<const std::uint8_t> secret);
// None for a payload shorter than the header; any 16 bytes are a session identifier.
std::optional<Frame> decode(std::span<const std::uint8_t> payload);

}  // namespace TerminalSecretFraming

// The error domain and codes with which terminal back-end failures reach a device.
namespace TerminalErrorCode {

inline constexpr std::string_view domain = "terminal";
inline constexpr std::string_view sessionNotFound = "SESSION_NOT_FOUND";
inline constexpr std::string_view sessionEnded = "SESSION_ENDED";
inline constexpr std::string_view tooManySessions = "TOO_MANY_SESSIONS";
inline constexpr std::string_view invalidSize = "INVALID_SIZE";
inline constexpr std::string_view shellUnavailable = "SHELL_UNAVAILABLE";
inline constexpr std::string_view workspaceUnavailable = "WORKSPACE_UNAVAILABLE";
inline constexpr std::string_view invalidDirectory = "INVALID_DIRECTORY";
inline constexpr std::string_view markingUnavailable = "MARKING_UNAVAILABLE";
inline constexpr std::string_view tooManyMarks = "TOO_MANY_MARKS";
inline constexpr std::string_view secretNotExpected = "SECRET_NOT_EXPECTED";
inline constexpr std::string_view ioFailure = "IO_FAILURE";

// The code of one failure case.
std::string_view code(const domain::TerminalErrorCase::sessionNotFound&);
std::string_view code(const domain::TerminalErrorCase::sessionEnded&);
std::string_view code(const domain::TerminalErrorCase::tooManySessions&);
std::string_view code(const domain::TerminalErrorCase::workspaceUnavailable&);
std::string_view code(const domain::TerminalErrorCase::tooManyMarks&);
std::string_view code(const domain::TerminalErrorCase::ioFailure&);
std::string_view code(const domain::TerminalErrorCase::invalidSize&);
std::string_view code(const domain::TerminalErrorCase::shellUnavailable&);
std::string_view code(const domain::TerminalErrorCase::invalidDirectory&);
std::string_view code(const domain::TerminalErrorCase::markingUnavailable&);
std::string_view code(const domain::TerminalErrorCase::secretNotExpected&);

// The wire error of one failure case: its code in domain "terminal", retryable only for
// "IO_FAILURE", never with details (no session, status, limit or error number reaches the wire).
template <class Case>
ServiceErrorPayload payload(const Case& failure) {
  const auto text = code(failure);
  return ServiceErrorPayload{std::string(text), std::string(domain), text == ioFailure, std::nullopt};
}

}  // namespace TerminalErrorCode

// The wire error of a terminal back-end failure.
ServiceErrorPayload terminalErrorPayload(const domain::TerminalError& failure);

}  // namespace qv::contracts
