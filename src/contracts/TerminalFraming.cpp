// Building and reading terminal output and secret frames, and the terminal error code table.
#include "contracts/TerminalFraming.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qv::contracts {

namespace TerminalOutputFraming {

qv::Bytes encode(std::uint64_t sequence, bool truncatedBefore, bool isHistory,
                 std::span<const std::uint8_t> bytes) {
  qv::Bytes frame;
  frame.data.reserve(headerLength + bytes.size());
  qv::putBigEndian(frame, sequence);
  frame.data.push_back(static_cast<std::uint8_t>((truncatedBefore ? 1 : 0) | (isHistory ? 2 : 0)));
  frame.data.insert(frame.data.end(), bytes.begin(), bytes.end());
  return frame;
}

std::optional<Frame> decode(std::span<const std::uint8_t> payload) {
  if (payload.size() < headerLength) return std::nullopt;
  const std::uint8_t marks = payload[8];
  return Frame{qv::getBigEndian<std::uint64_t>(payload, 0), (marks & 1) != 0, (marks & 2) != 0,
               qv::Bytes(payload.subspan(headerLength))};
}

}  // namespace TerminalOutputFraming

namespace TerminalSecretFraming {

qv::SecretBytes encode(const qv::Uuid& session, std::span<const std::uint8_t> secret) {
  // Assembled in a scratch buffer that is wiped before it is freed.
  std::vector<std::uint8_t> scratch;
  scratch.reserve(headerLength + secret.size());
  scratch.insert(scratch.end(), session.bytes.begin(), session.bytes.end());
  scratch.insert(scratch.end(), secret.begin(), secret.end());
  qv::SecretBytes frame(scratch);
  if (!scratch.empty()) explicit_bzero(scratch.data(), scratch.size());
  return frame;
}

std::optional<Frame> decode(std::span<const std::uint8_t> payload) {
  if (payload.size() < headerLength) return std::nullopt;
  Frame frame;
  std::copy_n(payload.begin(), headerLength, frame.session.bytes.begin());
  frame.secret = qv::SecretBytes(payload.subspan(headerLength));
  return frame;
}

}  // namespace TerminalSecretFraming

namespace TerminalErrorCode {

std::string_view code(const domain::TerminalErrorCase::sessionNotFound&) {
  return sessionNotFound;
}
std::string_view code(const domain::TerminalErrorCase::sessionEnded&) {
  return sessionEnded;
}
std::string_view code(const domain::TerminalErrorCase::tooManySessions&) {
  return tooManySessions;
}
std::string_view code(const domain::TerminalErrorCase::workspaceUnavailable&) {
  return workspaceUnavailable;
}
std::string_view code(const domain::TerminalErrorCase::tooManyMarks&) {
  return tooManyMarks;
}
std::string_view code(const domain::TerminalErrorCase::ioFailure&) {
  return ioFailure;
}
std::string_view code(const domain::TerminalErrorCase::invalidSize&) {
  return invalidSize;
}
std::string_view code(const domain::TerminalErrorCase::shellUnavailable&) {
  return shellUnavailable;
}
std::string_view code(const domain::TerminalErrorCase::invalidDirectory&) {
  return invalidDirectory;
}
std::string_view code(const domain::TerminalErrorCase::markingUnavailable&) {
  return markingUnavailable;
}
std::string_view code(const domain::TerminalErrorCase::secretNotExpected&) {
  return secretNotExpected;
}

}  // namespace TerminalErrorCode

ServiceErrorPayload terminalErrorPayload(const domain::TerminalError& failure) {
  return std::visit([](const auto& value) { return TerminalErrorCode::payload(value); }, failure);
}

}  // namespace qv::contracts
