// Which product features the manifest's switches turn off.
#include "ServiceManifest/ProductFeature.h"

namespace qv::manifest {

std::map<ProductFeature, DisabledFeature> FeatureSwitches::disabledFeatures(const ServiceManifest& manifest,
                                                                            Timestamp now) {
  std::map<ProductFeature, DisabledFeature> disabled;
  for (const auto& featureSwitch : manifest.features) {
    const auto feature = fromRaw<ProductFeature>(featureSwitch.name);
    if (!feature || now > featureSwitch.expiresAt) continue;
    if (featureSwitch.state == FeatureState::off)
      disabled.insert_or_assign(*feature, DisabledFeature{*feature, featureSwitch.reason, featureSwitch.fixedIn,
                                                          featureSwitch.expiresAt});
    else
      disabled.erase(*feature);
  }
  return disabled;
}

bool FeatureSwitches::isEnabled(ProductFeature feature, const std::optional<ServiceManifest>& manifest,
                                Timestamp now) {
  return !manifest || !disabledFeatures(*manifest, now).contains(feature);
}

}  // namespace qv::manifest
