// Decoding of CI services' answers into a provider's payload types. Include from a provider's payload .cpp
// only: it brings in the JSON coder.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/Bytes.h"
#include "core/Coder.h"
#include "domain/CIProviderFailure.h"

namespace qv::cicd {

// "$.workflow_runs[2].workflow_id: expected integer, found string".
std::string describe(const qv::DecodeError& error);

// The whole body as one payload value; any failure is malformedResponse naming where it failed.
template <class T>
std::expected<T, domain::CIProviderFailure> decodePayload(const qv::Bytes& body) {
  const auto bytes = body.span();
  const auto json =
      qv::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!json)
    return std::unexpected(domain::CIProviderFailure{
        domain::CIProviderFailureCase::malformedResponse{"the answer is not JSON"}});
  auto value = qv::decode<T>(*json);
  if (!value)
    return std::unexpected(
        domain::CIProviderFailure{domain::CIProviderFailureCase::malformedResponse{describe(value.error())}});
  return std::move(*value);
}

}  // namespace qv::cicd

// Defines a provider's decoding function `name<T>` as decodePayload<T>, inside the provider's namespace;
// its payload unit instantiates it with QV_PAYLOAD_ANSWER for each answer read, so that the coder's
// templates compile in that unit alone.
#define QV_PAYLOAD_DECODING(name)                                                   \
  template <class T>                                                                \
  std::expected<T, ::qv::domain::CIProviderFailure> name(const ::qv::Bytes& body) { \
    return ::qv::cicd::decodePayload<T>(body);                                      \
  }
#define QV_PAYLOAD_ANSWER(name, Type) \
  template std::expected<Type, ::qv::domain::CIProviderFailure> name(const ::qv::Bytes&);
