// The reading helpers every decoder of the publisher's documents shares: members read in a fixed
// order with the coder's path, and the failures the documents' own checks raise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Coder.h"
#include "core/Time.h"

namespace qv::manifest::detail {

// A failure of the document's own rules, at `path` under `key`.
DecodeError corrupted(DecodePath& path, std::string_view key, std::string message);

// A member that must be present and not null, read by the coder's rules.
template <class T>
DecodeResult readRequired(const Json& object, std::string_view key, T& out, const CodingContext& context,
                          DecodePath& path) {
  const auto found = object.find(key);
  DecodePath::Segment segment(path, key);
  if (found == object.end() || found->is_null())
    return std::unexpected(path.decodeError("missing required key"));
  return decodeMember(*found, out, context, path);
}

// A member that may be missing or null; present, it must read.
template <class T>
DecodeResult readOptional(const Json& object, std::string_view key, std::optional<T>& out,
                          const CodingContext& context, DecodePath& path) {
  out.reset();
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  DecodePath::Segment segment(path, key);
  T value{};
  QV_TRY_VOID(decodeMember(*found, value, context, path));
  out = std::move(value);
  return {};
}

// A member whose every problem leaves it absent.
template <class T>
std::optional<T> readForgiving(const Json& object, std::string_view key, const CodingContext& context,
                               DecodePath& path) {
  std::optional<T> value;
  if (!readOptional(object, key, value, context, path)) return std::nullopt;
  return value;
}

// A required member read by the publisher's date rule.
DecodeResult readDate(const Json& object, std::string_view key, Timestamp& out, DecodePath& path);

// The object of an element; anything else fails it.
DecodeResult requireObject(const Json& json, DecodePath& path);

}  // namespace qv::manifest::detail
