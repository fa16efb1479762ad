// Names of the JSON coder for headers that declare a custom form without pulling in nlohmann.
#pragma once

#include <expected>

#include <nlohmann/json_fwd.hpp>

namespace qv {

using Json = nlohmann::ordered_json;
struct CodingContext;
struct DecodeError;
struct EncodeError;
class CodingPath;
using DecodePath = CodingPath;
using DecodeResult = std::expected<void, DecodeError>;
using EncodeResult = std::expected<Json, EncodeError>;

}  // namespace qv
