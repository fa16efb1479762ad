// Sources and cell values of the database contracts: the source's lenient object form and the value rules.
#include "core/Error.h"
#include "contracts/DatabaseContracts.h"

#include <cmath>
#include <limits>

#include "core/Coder.h"

namespace qv::contracts {

DatabaseSimulatorSourceDTO toDTO(const domain::SimulatorStoreReference& reference) {
  return {reference.device, reference.container, reference.path};
}

domain::SimulatorStoreReference toDomain(const DatabaseSimulatorSourceDTO& source) {
  return {source.device, source.container, source.path};
}

namespace DatabaseSourceDTOCase {

std::expected<nlohmann::ordered_json, qv::EncodeError> encodeValue(const DatabaseSourceDTO& source,
                                                                   const qv::CodingContext& context) {
  const auto keyed = [&](std::string_view key, const auto& payload) -> std::expected<qv::Json, qv::EncodeError> {
    qv::Json object = qv::Json::object();
    object[std::string(key)] = QV_TRY(qv::encode(payload, context));
    return object;
  };
  return std::visit(qv::overloaded{
                        [&](const file& value) { return keyed("file", value.source); },
                        [&](const connection& value) { return keyed("connection", value.source); },
                        [&](const simulator& value) { return keyed("simulator", value.source); },
                        [](const unsupported&) -> std::expected<qv::Json, qv::EncodeError> {
                          return qv::Json::object();
                        },
                    },
                    source);
}

std::expected<void, qv::DecodeError> decodeValue(const nlohmann::ordered_json& json, DatabaseSourceDTO& source,
                                                 const qv::CodingContext& context, qv::CodingPath& path) {
  if (!json.is_object()) return std::unexpected(qv::coding::mismatch(path, "object", json));
  const auto present = [&](std::string_view key) {
    const auto found = json.find(key);
    return found != json.end() && !found->is_null() ? &*found : nullptr;
  };
  const auto read = [&]<class Case>(std::string_view key, const qv::Json& member) -> qv::DecodeResult {
    qv::CodingPath::Segment segment(path, key);
    Case value{};
    auto result = qv::decodeMember(member, value.source, context, path);
    if (result) source = std::move(value);
    return result;
  };
  if (const auto* member = present("file")) return read.operator()<file>("file", *member);
  if (const auto* member = present("connection")) return read.operator()<connection>("connection", *member);
  if (const auto* member = present("simulator")) return read.operator()<simulator>("simulator", *member);
  source = unsupported{};
  return {};
}

}  // namespace DatabaseSourceDTOCase

DatabaseValueDTO toDTO(const domain::DatabaseValue& value) {
  using Kind = DatabaseValueDTO::Kind;
  using namespace domain::DatabaseValueCase;
  const auto ofKind = [](Kind kind) {
    DatabaseValueDTO dto;
    dto.kind = kind;
    return dto;
  };
  return std::visit(qv::overloaded{
                        [&](const null&) { return ofKind(Kind::null); },
                        [&](const integer& cell) {
                          auto dto = ofKind(Kind::integer);
                          dto.integer = cell.value;
                          return dto;
                        },
                        [&](const real& cell) {
                          auto dto = ofKind(Kind::real);
                          if (std::isfinite(cell.value)) dto.real = cell.value;
                          else if (std::isinf(cell.value)) dto.text = cell.value > 0 ? "Infinity" : "-Infinity";
                          // A NaN has no wire form: sent with neither field, it reads back as null.
                          return dto;
                        },
                        [&](const text& cell) {
                          auto dto = ofKind(Kind::text);
                          dto.text = cell.value;
                          dto.byteCount = cell.fullByteCount;
                          return dto;
                        },
                        [&](const blob& cell) {
                          auto dto = ofKind(Kind::blob);
                          dto.blobPrefix = cell.prefix;
                          dto.byteCount = cell.byteCount;
                          return dto;
                        },
                    },
                    value);
}

domain::DatabaseValue toDomain(const DatabaseValueDTO& value) {
  using namespace domain::DatabaseValueCase;
  using Kind = DatabaseValueDTO::Kind;
  const auto& [kind, integer, real, text, blobPrefix, byteCount] = value;
  switch (kind) {
    case Kind::null:
      return null{};
    case Kind::integer:
      if (integer) return domain::DatabaseValueCase::integer{*integer};
      return null{};
    case Kind::real:
      if (real) return domain::DatabaseValueCase::real{*real};
      if (text == "Infinity") return domain::DatabaseValueCase::real{std::numeric_limits<double>::infinity()};
      if (text == "-Infinity") return domain::DatabaseValueCase::real{-std::numeric_limits<double>::infinity()};
      return null{};
    case Kind::text:
      return domain::DatabaseValueCase::text{text.value_or(std::string()), byteCount};
    case Kind::blob: {
      auto prefix = blobPrefix.value_or(qv::Bytes());
      const auto size = byteCount.value_or(static_cast<std::int64_t>(prefix.size()));
      return blob{std::move(prefix), size};
    }
  }
  return null{};
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, DatabaseFileSourceDTO, DatabaseConnectionSourceDTO, DatabaseSimulatorSourceDTO,
    DatabaseSourceDTO, DatabaseValueDTO)
