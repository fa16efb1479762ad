// Notice texts and the push-gateway route.
#include "AgentCore/liveops/AgentAdvisories.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <vector>

namespace qv::agent {
namespace {

// The locale's wording of a moment; ICU's default locale and the process's zone.
std::optional<std::string> formatted(Timestamp moment, bool withDate) {
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* format =
      udat_open(UDAT_SHORT, withDate ? UDAT_MEDIUM : UDAT_NONE, nullptr, nullptr, 0, nullptr, 0, &status);
  if (U_FAILURE(status)) return std::nullopt;
  const UDate date = static_cast<UDate>(microsecondsSince1970(moment)) / 1000.0;
  std::vector<UChar> buffer(128);
  const auto length = udat_format(format, date, buffer.data(), static_cast<int32_t>(buffer.size()), nullptr, &status);
  udat_close(format);
  if (U_FAILURE(status)) return std::nullopt;
  std::vector<char> text(static_cast<std::size_t>(length) * 4 + 1);
  std::int32_t written = 0;
  u_strToUTF8(text.data(), static_cast<int32_t>(text.size()), &written, buffer.data(), length, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return std::string(text.data(), static_cast<std::size_t>(written));
}

}  // namespace

AgentAdvisories::Notice AgentAdvisories::notice(const manifest::Advisory& advisory, Timestamp now,
                                                const domain::Calendar& calendar) {
  Notice notice{advisory.id, advisory.title, untilText(advisory.endsAt, now, calendar), advisory.body, "info.circle",
                false};
  if (advisory.level == manifest::AdvisoryLevel::degraded) notice.symbolName = "exclamationmark.triangle";
  if (advisory.level == manifest::AdvisoryLevel::maintenance) notice.symbolName = "wrench.and.screwdriver";
  notice.isProminent = advisory.level != manifest::AdvisoryLevel::info;
  return notice;
}

std::optional<std::string> AgentAdvisories::untilText(Timestamp end, Timestamp now, const domain::Calendar& calendar) {
  if (end <= now) return std::nullopt;
  const auto endDay = calendar.dayName(end);
  const bool sameDay = endDay && endDay == calendar.dayName(now);
  const auto moment = formatted(end, !sameDay);
  if (!moment) return std::nullopt;
  return "until " + *moment;
}

std::optional<std::string> AgentAdvisories::nodeCatalogText(const std::optional<manifest::ZoneStatus>& status,
                                                            const std::optional<manifest::Advisory>& advisory,
                                                            Timestamp now, const domain::Calendar& calendar) {
  if (!status || status->zone != manifest::ManifestZone::nodeCatalog || !status->isSuspended()) return std::nullopt;
  auto first = advisory ? advisory->title : std::string("Our server list is under maintenance");
  if (const auto until = untilText(status->expiresAt, now, calendar)) first += ", " + *until;
  return first + ". Servers you have already added keep working.";
}

bool PushGatewayRoute::permits(const manifest::NodePoint& point) const {
  if (!suspended) return true;
  for (const auto& publisher : publisherPoints)
    if (publisher.host == point.host && publisher.port == point.port) return false;
  return true;
}

}  // namespace qv::agent
