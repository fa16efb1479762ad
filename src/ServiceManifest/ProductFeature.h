// The product features the publisher can switch off for a while, and which of them are off now.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "ServiceManifest/ProductVersion.h"
#include "ServiceManifest/ServiceManifest.h"
#include "core/Enum.h"
#include "core/Time.h"

namespace qv::manifest {

// Raw values match exactly, case included.
QV_ENUM(ProductFeature, fileExportToFilesApp, fileProviderDomain, spotlightIndex, liveActivity, cicdIntegrations)

// One feature that is off, with what the publisher said about it.
struct DisabledFeature {
  ProductFeature feature = ProductFeature::fileExportToFilesApp;
  std::optional<std::string> reason;
  std::optional<ProductVersion> fixedIn;
  Timestamp expiresAt;

  friend bool operator==(const DisabledFeature&, const DisabledFeature&) = default;
};

namespace FeatureSwitches {

// The features off at `now`: switches of unknown names and those past their end are skipped, and among
// the rest the last switch for a feature decides. The fixing version is carried, never compared.
std::map<ProductFeature, DisabledFeature> disabledFeatures(const ServiceManifest& manifest, Timestamp now);
// Without a manifest every feature is on.
bool isEnabled(ProductFeature feature, const std::optional<ServiceManifest>& manifest, Timestamp now);

}  // namespace FeatureSwitches

}  // namespace qv::manifest
