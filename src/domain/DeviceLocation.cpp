// Validity and hashing of a stated device location.
#include "domain/DeviceLocation.h"

#include <cmath>

#include "core/Hash.h"

namespace qv::domain {

bool DeviceLocation::isValid() const {
  // Written so that NaN fails every comparison and so every check.
  const bool latitudeValid = std::isfinite(latitude) && std::fabs(latitude) <= 90;
  const bool longitudeValid = std::fabs(longitude) <= 180;
  const bool accuracyValid = !accuracy || (std::isfinite(*accuracy) && *accuracy >= 0);
  return latitudeValid && longitudeValid && accuracyValid;
}

}  // namespace qv::domain

std::size_t std::hash<qv::domain::DeviceLocation>::operator()(const qv::domain::DeviceLocation& location) const noexcept {
  // -0 and 0 are equal, so they must hash alike.
  auto number = [](double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); };
  std::size_t seed = number(location.latitude);
  qv::hashCombine(seed, number(location.longitude));
  qv::hashCombine(seed, location.accuracy.has_value());
  if (location.accuracy) qv::hashCombine(seed, number(*location.accuracy));
  qv::hashCombine(seed, location.capturedAt.has_value());
  if (location.capturedAt)
    qv::hashCombine(seed, static_cast<std::size_t>(qv::microsecondsSince1970(*location.capturedAt)));
  return seed;
}
