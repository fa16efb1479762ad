// The notices the owner sees for the publisher's advisories, and where push forwarding may go while the
// publisher's push gateway is suspended.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "ServiceManifest/Advisory.h"
#include "ServiceManifest/NodePoint.h"
#include "ServiceManifest/ServiceManifest.h"
#include "core/Time.h"
#include "domain/Calendar.h"

namespace qv::agent {

namespace AgentAdvisories {

struct Notice {
  std::string id;
  std::string title;
  // "until " and the end, while the end lies ahead.
  std::optional<std::string> until;
  std::string body;
  std::string symbolName;
  // Any level but info.
  bool isProminent = false;

  friend bool operator==(const Notice&, const Notice&) = default;
};

Notice notice(const manifest::Advisory& advisory, Timestamp now, const domain::Calendar& calendar);
// "until " and the end in the locale's short time, with its abbreviated date when the end is not
// today; none once the end is not ahead.
std::optional<std::string> untilText(Timestamp end, Timestamp now, const domain::Calendar& calendar);
// What the server list says while the publisher's node catalogue is suspended; none otherwise.
std::optional<std::string> nodeCatalogText(const std::optional<manifest::ZoneStatus>& status,
                                           const std::optional<manifest::Advisory>& advisory, Timestamp now,
                                           const domain::Calendar& calendar);

}  // namespace AgentAdvisories

// While the publisher's push gateway is suspended, pushes avoid the publisher's own points.
struct PushGatewayRoute {
  bool suspended = false;
  std::set<manifest::NodePoint> publisherPoints;

  static const PushGatewayRoute open;

  // Exact host text and port; the fingerprint does not matter.
  bool permits(const manifest::NodePoint& point) const;

  friend bool operator==(const PushGatewayRoute&, const PushGatewayRoute&) = default;
};

inline const PushGatewayRoute PushGatewayRoute::open{};

}  // namespace qv::agent
