// Composing the version text shown to the owner and announced to devices.
#include "domain/AppVersionText.h"

#include "core/Text.h"

namespace qv::domain::AppVersionText {

std::string text(const qv::AppInfo& app) { return compose(app.version, app.build); }

std::string compose(std::optional<std::string_view> version, std::optional<std::string_view> build) {
  const std::string trimmedVersion = version ? qv::text::trimSpaces(*version) : std::string();
  const std::string trimmedBuild = build ? qv::text::trimSpaces(*build) : std::string();
  if (!trimmedVersion.empty() && !trimmedBuild.empty()) return trimmedVersion + " (" + trimmedBuild + ")";
  if (!trimmedVersion.empty()) return trimmedVersion;
  if (!trimmedBuild.empty()) return "(" + trimmedBuild + ")";
  return {};
}

}  // namespace qv::domain::AppVersionText
