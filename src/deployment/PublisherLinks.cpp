// Addresses of the publisher's pages.
#include "deployment/PublisherLinks.h"

#include "deployment/Contour.h"

namespace qv::deployment {

namespace {

std::string appendingComponent(std::string address, std::string_view component) {
  if (!address.ends_with('/')) address.push_back('/');
  address.append(component);
  return address;
}

// The first non-empty "-"-separated piece of the identifier, when the family has pages for it.
std::optional<std::string> prefix(std::optional<std::string_view> language,
                                  const std::set<std::string, std::less<>>& family) {
  if (!language) return std::nullopt;
  std::size_t start = 0;
  while (start < language->size()) {
    auto end = language->find('-', start);
    if (end == std::string_view::npos) end = language->size();
    if (end > start) {
      auto piece = language->substr(start, end - start);
      if (family.contains(piece)) return std::string(piece);
      return std::nullopt;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string page(std::optional<std::string_view> language, const std::set<std::string, std::less<>>& family,
                 std::string_view name) {
  auto address = PublisherLinks::site();
  if (auto chosen = prefix(language, family)) address = appendingComponent(std::move(address), *chosen);
  return appendingComponent(std::move(address), name);
}

}  // namespace

const std::set<std::string, std::less<>>& PublisherLinks::sitePrefixes() {
  static const std::set<std::string, std::less<>> prefixes = {"ru", "de", "fr", "es", "ja"};
  return prefixes;
}

const std::set<std::string, std::less<>>& PublisherLinks::legalPrefixes() {
  static const std::set<std::string, std::less<>> prefixes = {"ru"};
  return prefixes;
}

const std::string& PublisherLinks::site() {
  return DeploymentCatalog::current().site();
}
const std::string& PublisherLinks::supportAddress() {
  return DeploymentCatalog::current().supportAddress();
}

std::string PublisherLinks::support(std::optional<std::string_view> language) {
  return page(language, sitePrefixes(), "support");
}

std::string PublisherLinks::download(std::optional<std::string_view> language) {
  return appendingComponent(page(language, sitePrefixes(), "download"), "");
}

std::string PublisherLinks::terms(std::optional<std::string_view> language) {
  return page(language, legalPrefixes(), "terms");
}

std::string PublisherLinks::privacy(std::optional<std::string_view> language) {
  return page(language, legalPrefixes(), "privacy");
}

}  // namespace qv::deployment
