// Contours, their deployment values and the deployment file they are read from.
#include "deployment/Contour.h"

#include <mutex>

#include "core/Coder.h"
#include "core/Error.h"
#include "core/Text.h"
#include "domain/Url.h"
#include "platform/posix/SystemCalls.h"

namespace qv::deployment {

extern const std::string_view builtInDeploymentText;

namespace {

using ContourKeys = std::map<std::string, std::string>;

struct ContourSettings {
  std::string apiHost;
  std::string nodeHost;
  std::string nodeFingerprint;
  std::map<std::string, std::string> publisherKeys;
  std::optional<std::map<std::string, std::string>> updateKeys;
};
QV_RECORD(ContourSettings, apiHost, nodeHost, nodeFingerprint, publisherKeys, updateKeys)

struct DeploymentSettings {
  std::string site;
  std::string supportAddress;
  std::optional<std::string> googleClientID;
  ContourSettings stage;
  ContourSettings production;
};
QV_RECORD(DeploymentSettings, site, supportAddress, googleClientID, stage, production)

bool isBareHost(const std::string& host) {
  auto url = domain::Url::parse("https://" + host);
  return url && url->host() == host && url->rawPath().empty() && !url->port() &&
         host.find('@') == std::string::npos;
}

// A host name with an optional port ("api.example.org" or "127.0.0.1:8443"), as the publisher's API may
// listen on a port of its own.
bool isHostWithPort(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return isBareHost(text);
  const auto port = std::string_view(text).substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  const auto number = std::stoul(std::string(port));
  return number > 0 && number <= 65535 && isBareHost(text.substr(0, colon));
}

std::string https(const std::string& host, std::string_view path) {
  return "https://" + host + std::string(path);
}

std::expected<Bytes, DeploymentFileError> fingerprint(const std::string& text, const std::string& path) {
  auto bytes = base64Decode(text);
  if (!bytes || bytes->size() != static_cast<std::size_t>(domain::RendezvousEndpoint::fingerprintLength))
    return std::unexpected(DeploymentFileError{path, "not base64 of 32 bytes"});
  return *bytes;
}

std::expected<void, DeploymentFileError> checkHosts(const ContourSettings& settings,
                                                    const std::string& path) {
  if (!isHostWithPort(settings.apiHost))
    return std::unexpected(DeploymentFileError{path + ".apiHost", "not a host name"});
  if (!isBareHost(settings.nodeHost))
    return std::unexpected(DeploymentFileError{path + ".nodeHost", "not a host name"});
  return {};
}

struct CatalogSlot {
  std::mutex mutex;
  std::optional<DeploymentCatalog> installed;
  bool isInUse = false;
};

CatalogSlot& catalogSlot() {
  static CatalogSlot slot;
  return slot;
}

}  // namespace

Contour currentContour(const AppInfo& app) {
  return text::trimSpacesAndNewlines(app.contour) == "production" ? Contour::production : Contour::stage;
}

ContourDeployment ContourDeployment::make(Contour contour, std::optional<std::string> manifestSource,
                                          std::vector<std::string> announcementSources,
                                          const std::map<std::string, std::string>& manifestPublisher,
                                          std::vector<domain::RendezvousEndpoint> defaultNodes,
                                          std::optional<std::string> googleClientID) {
  return ContourDeployment{contour,
                           std::move(manifestSource),
                           std::move(announcementSources),
                           publisherKeys(manifestPublisher),
                           std::move(defaultNodes),
                           std::move(googleClientID),
                           {}};
}

std::map<std::string, Bytes> ContourDeployment::publisherKeys(
    const std::map<std::string, std::string>& encoded) {
  std::map<std::string, Bytes> keys;
  for (const auto& [identifier, text] : encoded)
    if (auto key = base64Decode(text); key && key->size() == 32) keys.emplace(identifier, std::move(*key));
  return keys;
}

const ContourDeployment& ContourDeployment::standard(Contour contour) {
  return DeploymentCatalog::current().deployment(contour);
}

std::expected<DeploymentCatalog, DeploymentFileError> DeploymentCatalog::parse(std::string_view text) {
  auto settings = decodeText<DeploymentSettings>(text);
  if (!settings) return std::unexpected(DeploymentFileError{settings.error().path, settings.error().message});
  auto site = domain::Url::parse(settings->site);
  if (!site || site->scheme() != "https" || !site->host())
    return std::unexpected(DeploymentFileError{"$.site", "not an https address"});
  QV_TRY_VOID(checkHosts(settings->stage, "$.stage"));
  QV_TRY_VOID(checkHosts(settings->production, "$.production"));
  auto stageFingerprint = QV_TRY(fingerprint(settings->stage.nodeFingerprint, "$.stage.nodeFingerprint"));
  auto productionFingerprint =
      QV_TRY(fingerprint(settings->production.nodeFingerprint, "$.production.nodeFingerprint"));

  using domain::RendezvousRole;
  const auto& stage = settings->stage;
  const auto& production = settings->production;
  DeploymentCatalog catalog;
  catalog.stage_ = ContourDeployment::make(
      Contour::stage, https(stage.apiHost, "/manifest.json"),
      {https(stage.apiHost, "/v1/announcements"), https(production.apiHost, "/v1/announcements")},
      stage.publisherKeys,
      {domain::RendezvousEndpoint{stage.nodeHost,
                                  17443,
                                  {RendezvousRole::signaling, RendezvousRole::relay},
                                  stageFingerprint,
                                  "Singapore (stage)",
                                  "SG",
                                  {}}},
      settings->googleClientID);
  catalog.production_ = ContourDeployment::make(
      Contour::production, https(production.apiHost, "/manifest.json"),
      {https(production.apiHost, "/v1/announcements")}, production.publisherKeys,
      {domain::RendezvousEndpoint{production.nodeHost,
                                  7443,
                                  {RendezvousRole::signaling, RendezvousRole::relay, RendezvousRole::push},
                                  productionFingerprint,
                                  "Singapore",
                                  "SG",
                                  {}}},
      settings->googleClientID);
  catalog.stage_.updateKeys = ContourDeployment::publisherKeys(stage.updateKeys.value_or(ContourKeys{}));
  catalog.production_.updateKeys =
      ContourDeployment::publisherKeys(production.updateKeys.value_or(ContourKeys{}));
  catalog.site_ = settings->site;
  catalog.supportAddress_ = settings->supportAddress;
  return catalog;
}

std::expected<DeploymentCatalog, DeploymentFileError> DeploymentCatalog::load(
    const std::filesystem::path& file) {
  auto text = platform::posix::readWholeFile(file);
  if (!text) return std::unexpected(DeploymentFileError{"", "the file cannot be read"});
  return parse(*text);
}

const DeploymentCatalog& DeploymentCatalog::builtIn() {
  static const DeploymentCatalog catalog = [] {
    auto parsed = parse(builtInDeploymentText);
    // The build embeds a file its tests have read; a broken one is a build fault.
    QV_PRECONDITION(parsed.has_value());
    return std::move(*parsed);
  }();
  return catalog;
}

const DeploymentCatalog& DeploymentCatalog::current() {
  auto& slot = catalogSlot();
  std::lock_guard lock(slot.mutex);
  slot.isInUse = true;
  return slot.installed ? *slot.installed : builtIn();
}

bool DeploymentCatalog::install(DeploymentCatalog catalog) {
  auto& slot = catalogSlot();
  std::lock_guard lock(slot.mutex);
  if (slot.isInUse) return false;
  slot.installed = std::move(catalog);
  return true;
}

}  // namespace qv::deployment
