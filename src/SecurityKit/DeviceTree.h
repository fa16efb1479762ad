// The owner's list of devices as a shallow tree: each directly paired device with the devices it vouched for.
#pragma once

#include <vector>

#include "SecurityKit/TrustStore.h"

namespace qv::security {

struct DeviceBranch {
  TrustedDevice device;
  // The devices whose `delegatedBy` is the root's id, oldest first.
  std::vector<TrustedDevice> delegates;
  friend bool operator==(const DeviceBranch&, const DeviceBranch&) = default;
};

namespace DeviceTree {
// Roots are devices without an issuer, or whose issuer is not in the list; oldest first. A delegate of a
// delegate belongs to no branch.
std::vector<DeviceBranch> build(const std::vector<TrustedDevice>& devices);
// The unrevoked direct delegates of a device, in list order: who loses access together with it.
std::vector<TrustedDevice> cascade(const DeviceID& id, const std::vector<TrustedDevice>& devices);
}  // namespace DeviceTree

}  // namespace qv::security
