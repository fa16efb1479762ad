// Whole watch asks and answers as one block of JSON data, dates as seconds since 1970 with their fraction.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "contracts/WatchAnswer.h"
#include "contracts/WatchAsk.h"
#include "core/Bytes.h"
#include "core/CoderFwd.h"

namespace qv::contracts::WatchMessageCodec {

std::expected<qv::Bytes, qv::EncodeError> encoded(const WatchAsk& ask);
std::expected<qv::Bytes, qv::EncodeError> encoded(const WatchAnswer& answer);
// The decoder's own error for data that is no JSON or no message of the kind.
std::expected<WatchAsk, qv::DecodeError> decodedAsk(std::span<const std::uint8_t> data);
std::expected<WatchAnswer, qv::DecodeError> decodedAnswer(std::span<const std::uint8_t> data);

}  // namespace qv::contracts::WatchMessageCodec
