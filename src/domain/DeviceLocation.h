// The position a device states when it connects, and the sources that can tell one.
#pragma once

#include <functional>
#include <optional>

#include "core/Record.h"
#include "core/Time.h"

namespace qv::domain {

struct DeviceLocation {
  // Degrees, north positive.
  double latitude = 0;
  // Degrees, east positive.
  double longitude = 0;
  // The accuracy radius the device reports.
  std::optional<double> accuracy;
  std::optional<qv::Timestamp> capturedAt;

  // A finite position on the globe and a finite, non-negative accuracy; the age is not examined.
  bool isValid() const;

  friend bool operator==(const DeviceLocation&, const DeviceLocation&) = default;
};

QV_RECORD(DeviceLocation, latitude, longitude, accuracy, capturedAt)

// Anything that can tell the current location of the device it runs on.
class DeviceLocationSource {
 public:
  using Completion = std::function<void(std::optional<DeviceLocation>)>;
  virtual ~DeviceLocationSource() = default;
  // Completes once, with a location or none.
  virtual void currentLocation(Completion completion) = 0;
};

// The source that never knows a location.
class UnavailableLocationSource final : public DeviceLocationSource {
 public:
  void currentLocation(Completion completion) override { completion(std::nullopt); }
};

}  // namespace qv::domain

template <>
struct std::hash<qv::domain::DeviceLocation> {
  std::size_t operator()(const qv::domain::DeviceLocation& location) const noexcept;
};
