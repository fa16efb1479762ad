// Building the device tree.
#include "SecurityKit/DeviceTree.h"

#include <algorithm>
#include <map>
#include <set>

namespace qv::security {
namespace {

void sortByPairing(std::vector<TrustedDevice>& devices) {
  std::stable_sort(devices.begin(), devices.end(),
                   [](const TrustedDevice& a, const TrustedDevice& b) { return a.pairedAt < b.pairedAt; });
}

}  // namespace

std::vector<DeviceBranch> DeviceTree::build(const std::vector<TrustedDevice>& devices) {
  std::map<std::string, std::vector<TrustedDevice>> groups;
  std::set<std::string> ids;
  for (const auto& device : devices) {
    ids.insert(device.id.rawValue);
    if (device.delegatedBy) groups[device.delegatedBy->rawValue].push_back(device);
  }
  std::vector<TrustedDevice> roots;
  for (const auto& device : devices)
    if (!device.delegatedBy || !ids.contains(device.delegatedBy->rawValue)) roots.push_back(device);
  sortByPairing(roots);
  std::vector<DeviceBranch> branches;
  for (auto& root : roots) {
    std::vector<TrustedDevice> delegates;
    if (const auto group = groups.find(root.id.rawValue); group != groups.end()) delegates = group->second;
    sortByPairing(delegates);
    branches.push_back({std::move(root), std::move(delegates)});
  }
  return branches;
}

std::vector<TrustedDevice> DeviceTree::cascade(const DeviceID& id, const std::vector<TrustedDevice>& devices) {
  std::vector<TrustedDevice> delegates;
  for (const auto& device : devices)
    if (device.delegatedBy == id && !device.isRevoked) delegates.push_back(device);
  return delegates;
}

}  // namespace qv::security
