// The payload codec's failures, kept apart from the codec so that light headers can name them.
#pragma once

#include <cstdint>
#include <variant>

#include "core/Error.h"
#include "core/Variant.h"
#include "WireProtocol/MessageType.h"

namespace qv::wire {

namespace WireCodecFailureCase {
// Raw bytes offered for a message type that carries JSON.
struct binaryPayloadNotAllowed {
  MessageType messageType;
  friend bool operator==(const binaryPayloadNotAllowed&, const binaryPayloadNotAllowed&) = default;
};
// JSON offered for a message type that carries raw bytes.
struct binaryPayloadExpected {
  MessageType messageType;
  friend bool operator==(const binaryPayloadExpected&, const binaryPayloadExpected&) = default;
};
struct payloadTooLarge {
  std::int64_t size = 0;
  std::int64_t limit = 0;
  friend bool operator==(const payloadTooLarge&, const payloadTooLarge&) = default;
};
// A value that cannot be written as JSON, or a payload that does not read as the expected value.
QV_UNIT_CASE(malformedPayload)
}  // namespace WireCodecFailureCase

using WireCodecFailure =
    std::variant<WireCodecFailureCase::binaryPayloadNotAllowed, WireCodecFailureCase::binaryPayloadExpected,
                 WireCodecFailureCase::payloadTooLarge, WireCodecFailureCase::malformedPayload>;

qv::ErrorInfo errorInfo(const WireCodecFailure& failure);

}  // namespace qv::wire
