// Reading advisories and their scope.
#include "ServiceManifest/Advisory.h"

#include "ServiceManifest/ManifestDate.h"
#include "ServiceManifest/detail/ManifestDecoding.h"
#include "core/Coder.h"
#include "core/Text.h"

namespace qv::manifest {

DecodeResult AdvisoryScopeCase::decodeValue(const Json& json, AdvisoryScope& out, const CodingContext&,
                                            DecodePath& path) {
  if (!json.is_string()) return std::unexpected(coding::mismatch(path, "string", json));
  const auto& text = json.get_ref<const Json::string_t&>();
  if (text == "all") {
    out = AdvisoryScopeCase::all{};
    return {};
  }
  const auto zone = fromRaw<ManifestZone>(text);
  if (!zone) return std::unexpected(path.decodeError("Незнакомая зона: " + text));
  out = AdvisoryScopeCase::zone{*zone};
  return {};
}

DecodeResult decodeValue(const Json& json, Advisory& out, const CodingContext& context, DecodePath& path) {
  QV_TRY_VOID(detail::requireObject(json, path));
  Advisory advisory;
  QV_TRY_VOID(detail::readRequired(json, "id", advisory.id, context, path));
  QV_TRY_VOID(detail::readDate(json, "startsAt", advisory.startsAt, path));
  QV_TRY_VOID(detail::readDate(json, "endsAt", advisory.endsAt, path));
  QV_TRY_VOID(detail::readRequired(json, "title", advisory.title, context, path));
  QV_TRY_VOID(detail::readRequired(json, "body", advisory.body, context, path));
  const auto titleLength = text::graphemeCount(advisory.title);
  const auto bodyLength = text::graphemeCount(advisory.body);
  if (titleLength < 1 || titleLength > Advisory::maximumTitleLength || bodyLength < 1 ||
      bodyLength > Advisory::maximumBodyLength)
    return std::unexpected(detail::corrupted(path, "body",
                                             "заголовок до " + std::to_string(Advisory::maximumTitleLength) +
                                                 ", текст до " + std::to_string(Advisory::maximumBodyLength) +
                                                 " знаков"));
  advisory.url = detail::readForgiving<domain::Url>(json, "url", context, path);
  QV_TRY_VOID(detail::readOptional(json, "audience", advisory.audience, context, path));
  QV_TRY_VOID(detail::readRequired(json, "zone", advisory.scope, context, path));
  const auto level = json.find("level");
  if (level != json.end() && !level->is_null()) {
    DecodePath::Segment segment(path, "level");
    if (!level->is_string()) return std::unexpected(coding::mismatch(path, "string", *level));
    const auto& text = level->get_ref<const Json::string_t&>();
    if (text == "degraded") advisory.level = AdvisoryLevel::degraded;
    if (text == "maintenance") advisory.level = AdvisoryLevel::maintenance;
  }
  out = std::move(advisory);
  return {};
}

}  // namespace qv::manifest
