// The deployment contour of a build (stage or production) and the deployment values of each.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AppInfo.h"
#include "core/Bytes.h"
#include "core/Enum.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::deployment {

QV_ENUM(Contour, stage, production)

// The contour a build names: "production" exactly (around white space) is production, anything
// else, a missing value included, is stage. Read afresh at every call.
Contour currentContour(const AppInfo& app = AppInfo::current());

struct ContourDeployment {
  Contour contour = Contour::stage;
  // Where the signed service manifest is fetched.
  std::optional<std::string> manifestSource;
  // The announcement feeds, in order.
  std::vector<std::string> announcementSources;
  // The keys that may sign the manifest, by key identifier; each exactly 32 bytes.
  std::map<std::string, Bytes> manifestPublisher;
  // The rendezvous nodes known before any manifest.
  std::vector<domain::RendezvousEndpoint> defaultNodes;
  // A sign-in client identifier that nothing in the agent reads.
  std::optional<std::string> googleClientID;
  // The keys that may sign an update bundle, by key identifier, kept like the publisher keys; none
  // means this build never installs an update.
  std::map<std::string, Bytes> updateKeys;

  // Publisher keys arrive as base64 text and pass through publisherKeys(from:).
  static ContourDeployment make(Contour contour, std::optional<std::string> manifestSource,
                                std::vector<std::string> announcementSources,
                                const std::map<std::string, std::string>& manifestPublisher,
                                std::vector<domain::RendezvousEndpoint> defaultNodes,
                                std::optional<std::string> googleClientID);
  // Keeps the entries whose text is strict base64 of exactly 32 bytes; drops the rest silently.
  static std::map<std::string, Bytes> publisherKeys(const std::map<std::string, std::string>& encoded);
  // The deployment of a contour in the process's deployment catalogue.
  static const ContourDeployment& standard(Contour contour);

  friend bool operator==(const ContourDeployment&, const ContourDeployment&) = default;
};

inline const ContourDeployment& deployment(Contour contour) {
  return ContourDeployment::standard(contour);
}

struct DeploymentFileError {
  // "$.stage.apiHost" and what is wrong there.
  std::string path;
  std::string message;
};

// The deployment values of both contours and the publisher's site, read from a deployment file.
class DeploymentCatalog {
 public:
  // The file this build was given.
  static const DeploymentCatalog& builtIn();
  static std::expected<DeploymentCatalog, DeploymentFileError> parse(std::string_view text);
  static std::expected<DeploymentCatalog, DeploymentFileError> load(const std::filesystem::path& file);

  // The catalogue the process uses: the built-in one unless another was installed at start.
  static const DeploymentCatalog& current();
  // Replaces the process's catalogue; only before its first use, so that every reader sees one set
  // of values. False when it was already in use.
  static bool install(DeploymentCatalog catalog);

  const ContourDeployment& deployment(Contour contour) const {
    return contour == Contour::production ? production_ : stage_;
  }
  const std::string& site() const { return site_; }
  const std::string& supportAddress() const { return supportAddress_; }

 private:
  ContourDeployment stage_;
  ContourDeployment production_;
  std::string site_;
  std::string supportAddress_;
};

}  // namespace qv::deployment
