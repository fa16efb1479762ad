// The documents TeamCity answers with, decoded once here so that the coder's templates compile in one unit,
// with the readers of the two nested kinds and of a change's id.
#include "CICDKit/teamcity/TeamCityPayloads.h"

#include "CICDKit/PayloadDecoding.h"

namespace qv::cicd::teamcity {
namespace {

// Reads one member strictly into `field`; absent and null leave it empty.
template <class T>
qv::DecodeResult member(const qv::Json& json, std::string_view key, std::optional<T>& field,
                        const qv::CodingContext& context, qv::DecodePath& path) {
  const auto found = json.find(std::string(key));
  if (found == json.end() || found->is_null()) return {};
  qv::DecodePath::Segment segment(path, key);
  T value{};
  QV_TRY_VOID(qv::coding::decodeInto(*found, value, context, path));
  field = std::move(value);
  return {};
}

// A member decoded into the one element of its box.
template <class T>
qv::DecodeResult boxed(const qv::Json& json, std::string_view key, std::optional<std::vector<T>>& box,
                       const qv::CodingContext& context, qv::DecodePath& path) {
  std::optional<T> value;
  QV_TRY_VOID(member(json, key, value, context, path));
  if (value) box = std::vector<T>{std::move(*value)};
  return {};
}

}  // namespace

qv::DecodeResult decodeValue(const qv::Json& json, TeamCityBuildType& out, const qv::CodingContext& context,
                             qv::DecodePath& path) {
  if (!json.is_object()) return std::unexpected(qv::coding::mismatch(path, "object", json));
  QV_TRY_VOID(member(json, "id", out.id, context, path));
  QV_TRY_VOID(member(json, "name", out.name, context, path));
  QV_TRY_VOID(member(json, "projectId", out.projectId, context, path));
  QV_TRY_VOID(member(json, "paused", out.paused, context, path));
  QV_TRY_VOID(member(json, "webUrl", out.webUrl, context, path));
  return boxed(json, "builds", out.buildsBox, context, path);
}

qv::DecodeResult decodeValue(const qv::Json& json, TeamCityFile& out, const qv::CodingContext& context,
                             qv::DecodePath& path) {
  if (!json.is_object()) return std::unexpected(qv::coding::mismatch(path, "object", json));
  QV_TRY_VOID(member(json, "name", out.name, context, path));
  QV_TRY_VOID(member(json, "fullName", out.fullName, context, path));
  QV_TRY_VOID(member(json, "size", out.size, context, path));
  QV_TRY_VOID(member(json, "content", out.content, context, path));
  return boxed(json, "children", out.childrenBox, context, path);
}

qv::DecodeResult decodeValue(const qv::Json& json, TeamCityChange& out, const qv::CodingContext&,
                             qv::DecodePath& path) {
  if (!json.is_object()) return std::unexpected(qv::coding::mismatch(path, "object", json));
  out.id.reset();
  const auto found = json.find("id");
  if (found == json.end()) return {};
  std::int64_t number = 0;
  if (found->is_number() && qv::coding::decodeInteger(*found, number, path)) {
    out.id = std::to_string(number);
  } else if (found->is_string()) {
    out.id = found->get<std::string>();
  }
  return {};
}

template <class T>
std::expected<T, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes& body) {
  return decodePayload<T>(body);
}

template std::expected<TeamCityUser, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes&);
template std::expected<TeamCityProjectList, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes&);
template std::expected<TeamCityBuildTypeList, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes&);
template std::expected<TeamCityBuildList, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes&);
template std::expected<TeamCityBuild, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes&);
template std::expected<TeamCityBranchList, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes&);
template std::expected<TeamCityPropertyList, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes&);
template std::expected<TeamCityBuildProperties, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes&);
template std::expected<TeamCityRerunSource, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes&);
template std::expected<TeamCityApprovalInfo, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes&);
template std::expected<TeamCityFiles, domain::CIProviderFailure> decodeTeamCity(const qv::Bytes&);

}  // namespace qv::cicd::teamcity
