// Remembered dispatch values and dispatch presets, their secret test and their files.
#include "CICDKit/DispatchDefaultsStore.h"

#include <algorithm>
#include <array>

#include "CICDKit/detail/ListStorageImpl.h"
#include "core/LocalizedOrder.h"
#include "core/Text.h"

namespace qv::cicd {
namespace {

// Token prefixes of GitHub (classic, OAuth, app, user-to-server, fine-grained), GitLab (personal, deploy,
// runner), hosted API keys, Slack (bot, user), AWS access key ids, an authorization header's bearer
// credential and the opening of a PEM block; compared in lower case.
constexpr std::array<std::string_view, 14> tokenPrefixes = {
    "ghp_",  "gho_", "ghs_",  "ghu_",  "github_pat_", "glpat-",  "gldt-",
    "glrt-", "sk-",  "xoxb-", "xoxp-", "akia",        "bearer ", "-----begin"};

constexpr std::array<std::string_view, 12> secretNames = {
    "token",   "password",   "passwd",      "passphrase", "secret",     "apikey",
    "api_key", "credential", "private_key", "privatekey", "access_key", "signing_key"};

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool sameFolded(std::string_view a, std::string_view b) {
  return qv::text::lower(qv::text::nfc(a)) == qv::text::lower(qv::text::nfc(b));
}

}  // namespace

std::string RememberedDispatch::key() const {
  return accountID.rawValue.text() + ":" + pipelineID.rawValue;
}

bool looksLikeSecretValue(std::string_view raw) {
  const std::string value = qv::text::trimSpacesAndNewlines(raw);
  const std::string lowered = qv::text::lower(value);
  for (const auto prefix : tokenPrefixes)
    if (lowered.starts_with(prefix)) return true;
  if (qv::text::graphemeCount(value) < 32) return false;
  bool letter = false, digit = false, nonHex = false;
  for (const char c : value) {
    const bool allowed =
        isAsciiLetter(c) || isAsciiDigit(c) || std::string_view("+/=_-.").find(c) != std::string_view::npos;
    if (!allowed) return false;
    letter = letter || isAsciiLetter(c);
    digit = digit || isAsciiDigit(c);
    nonHex = nonHex || !isHexDigit(c);
  }
  return nonHex && letter && digit;
}

bool looksSecret(std::string_view name, std::string_view value) {
  const std::string lowered = qv::text::lower(name);
  for (const auto word : secretNames)
    if (lowered.find(word) != std::string::npos) return true;
  if (lowered == "key" || lowered.ends_with("_key")) return true;
  return looksLikeSecretValue(value);
}

DispatchPresetContent DispatchPresetContent::make(std::optional<std::string> ref, const TextMap& parameters,
                                                  const std::vector<DispatchPresetVariable>& variables) {
  DispatchPresetContent content{std::move(ref), {}, {}, {}};
  for (const auto& variable : variables) {
    if (looksSecret(variable.name, variable.value))
      content.withheldSecrets.push_back(variable.name);
    else
      content.variables.push_back(variable);
  }
  // std::map orders names by their bytes, which for UTF-8 is code point order.
  for (const auto& [name, value] : parameters) {
    if (looksSecret(name, value))
      content.withheldSecrets.push_back(name);
    else
      content.parameters.emplace(name, value);
  }
  return content;
}

DispatchPresetContent DispatchPresetContent::sanitized() const {
  auto fresh = make(ref, parameters, variables);
  for (const auto& name : withheldSecrets)
    if (std::ranges::find(fresh.withheldSecrets, name) == fresh.withheldSecrets.end())
      fresh.withheldSecrets.push_back(name);
  return fresh;
}

DispatchPresetScope DispatchPresetScope::of(const domain::CIPipeline& pipeline) {
  return {pipeline.accountID, pipeline.projectID, pipeline.id, DispatchPresetTargetCase::pipeline{}};
}

DispatchPresetScope DispatchPresetScope::of(const domain::CIPipeline& pipeline, std::string jobName) {
  return {pipeline.accountID, pipeline.projectID, pipeline.id,
          DispatchPresetTargetCase::job{std::move(jobName)}};
}

bool DispatchPreset::matches(const DispatchPresetScope& scope) const {
  return accountID == scope.accountID && projectID == scope.projectID && pipelineID == scope.pipelineID &&
         target == scope.target;
}

template class FileListStorage<RememberedDispatch>;
template class FileListStorage<DispatchPreset>;
template class InMemoryListStorage<RememberedDispatch>;
template class InMemoryListStorage<DispatchPreset>;

DispatchDefaultsStore::DispatchDefaultsStore(std::shared_ptr<DispatchDefaultsStorage> storage,
                                             std::shared_ptr<DispatchPresetStorage> presets, NowFunction now)
    : storage_(std::move(storage)), presetStorage_(std::move(presets)), now_(std::move(now)) {}

concurrency::Async<std::vector<RememberedDispatch>> DispatchDefaultsStore::loadRemembered() {
  {
    std::lock_guard guard(lock_);
    if (cached_) co_return *cached_;
  }
  auto loaded = co_await storage_->load();
  std::lock_guard guard(lock_);
  if (!cached_) cached_ = loaded ? std::move(*loaded) : std::vector<RememberedDispatch>{};
  co_return *cached_;
}

concurrency::Async<std::vector<DispatchPreset>> DispatchDefaultsStore::loadPresets() {
  {
    std::lock_guard guard(lock_);
    if (cachedPresets_) co_return *cachedPresets_;
  }
  auto loaded = co_await presetStorage_->load();
  std::lock_guard guard(lock_);
  if (!cachedPresets_) cachedPresets_ = loaded ? std::move(*loaded) : std::vector<DispatchPreset>{};
  co_return *cachedPresets_;
}

concurrency::Async<void> DispatchDefaultsStore::storeRemembered(std::vector<RememberedDispatch> list) {
  {
    std::lock_guard guard(lock_);
    cached_ = list;
  }
  (void)co_await storage_->save(std::move(list));
}

concurrency::Async<void> DispatchDefaultsStore::storePresets(std::vector<DispatchPreset> list) {
  {
    std::lock_guard guard(lock_);
    cachedPresets_ = list;
  }
  (void)co_await presetStorage_->save(std::move(list));
}

concurrency::Async<std::optional<RememberedDispatch>> DispatchDefaultsStore::remembered(
    domain::CIAccountID account, domain::CIPipelineID pipeline) {
  const auto list = co_await loadRemembered();
  const auto found = std::ranges::find_if(
      list, [&](const auto& entry) { return entry.accountID == account && entry.pipelineID == pipeline; });
  if (found == list.end()) co_return std::nullopt;
  co_return *found;
}

concurrency::Async<void> DispatchDefaultsStore::remember(RememberedDispatch dispatch) {
  // A typed password must not end up in a plain file.
  for (auto* values : {&dispatch.parameters, &dispatch.extraParameters})
    std::erase_if(*values, [](const auto& entry) { return looksSecret(entry.first, entry.second); });
  auto list = co_await loadRemembered();
  const auto key = dispatch.key();
  std::erase_if(list, [&](const auto& entry) { return entry.key() == key; });
  if (!dispatch.isEmpty()) list.insert(list.begin(), std::move(dispatch));
  if (list.size() > rememberedLimit) list.resize(rememberedLimit);
  co_await storeRemembered(std::move(list));
}

concurrency::Async<void> DispatchDefaultsStore::forget(domain::CIAccountID account,
                                                       domain::CIPipelineID pipeline) {
  RememberedDispatch nothing{account, std::move(pipeline), {}, {}};
  co_await remember(std::move(nothing));
}

concurrency::Async<void> DispatchDefaultsStore::forgetAccount(domain::CIAccountID account) {
  co_await removePresets(account);
  auto list = co_await loadRemembered();
  if (std::erase_if(list, [&](const auto& entry) { return entry.accountID == account; }) == 0) co_return;
  co_await storeRemembered(std::move(list));
}

concurrency::Async<std::vector<DispatchPreset>> DispatchDefaultsStore::presets(DispatchPresetScope scope) {
  auto list = co_await loadPresets();
  std::erase_if(list, [&](const auto& preset) { return !preset.matches(scope); });
  std::ranges::stable_sort(list, [](const auto& a, const auto& b) {
    return qv::text::compareLocalizedStandard(a.name, b.name) < 0;
  });
  co_return list;
}

concurrency::Async<std::expected<std::string, DispatchPresetError>> DispatchDefaultsStore::validatedName(
    std::string name, DispatchPresetScope scope, std::optional<qv::Uuid> excluding) {
  std::string trimmed = qv::text::trimSpacesAndNewlines(name);
  if (trimmed.empty()) co_return std::unexpected(DispatchPresetError::emptyName);
  const auto inScope = co_await presets(std::move(scope));
  for (const auto& preset : inScope) {
    if (excluding && preset.id == *excluding) continue;
    if (sameFolded(preset.name, trimmed)) co_return std::unexpected(DispatchPresetError::nameTaken);
  }
  co_return trimmed;
}

concurrency::Async<std::expected<DispatchPreset, DispatchPresetError>> DispatchDefaultsStore::savePreset(
    std::string name, DispatchPresetContent content, DispatchPresetScope scope) {
  // g++ 12: no temporaries inside an awaited call's arguments.
  const std::optional<qv::Uuid> none;
  auto valid = co_await validatedName(std::move(name), scope, none);
  if (!valid) co_return std::unexpected(valid.error());
  DispatchPreset preset{qv::Uuid::random(), scope.accountID,   scope.projectID,     scope.pipelineID,
                        scope.target,       std::move(*valid), content.sanitized(), now_()};
  auto list = co_await loadPresets();
  list.push_back(preset);
  co_await storePresets(std::move(list));
  co_return preset;
}

concurrency::Async<std::expected<void, DispatchPresetError>> DispatchDefaultsStore::renamePreset(
    qv::Uuid id, std::string name) {
  auto list = co_await loadPresets();
  auto found = std::ranges::find(list, id, &DispatchPreset::id);
  if (found == list.end()) co_return std::unexpected(DispatchPresetError::notFound);
  DispatchPresetScope scope{found->accountID, found->projectID, found->pipelineID, found->target};
  const std::optional<qv::Uuid> excluding = id;
  auto valid = co_await validatedName(std::move(name), std::move(scope), excluding);
  if (!valid) co_return std::unexpected(valid.error());
  // The list may have changed while the name was checked: take it again.
  list = co_await loadPresets();
  found = std::ranges::find(list, id, &DispatchPreset::id);
  if (found == list.end()) co_return std::unexpected(DispatchPresetError::notFound);
  found->name = std::move(*valid);
  co_await storePresets(std::move(list));
  co_return std::expected<void, DispatchPresetError>{};
}

concurrency::Async<std::expected<void, DispatchPresetError>> DispatchDefaultsStore::updatePreset(
    qv::Uuid id, DispatchPresetContent content) {
  auto list = co_await loadPresets();
  const auto found = std::ranges::find(list, id, &DispatchPreset::id);
  if (found == list.end()) co_return std::unexpected(DispatchPresetError::notFound);
  found->content = content.sanitized();
  found->updatedAt = now_();
  co_await storePresets(std::move(list));
  co_return std::expected<void, DispatchPresetError>{};
}

concurrency::Async<void> DispatchDefaultsStore::deletePreset(qv::Uuid id) {
  auto list = co_await loadPresets();
  if (std::erase_if(list, [&](const auto& preset) { return preset.id == id; }) == 0) co_return;
  co_await storePresets(std::move(list));
}

concurrency::Async<void> DispatchDefaultsStore::removePresets(domain::CIAccountID account) {
  auto list = co_await loadPresets();
  if (std::erase_if(list, [&](const auto& preset) { return preset.accountID == account; }) == 0) co_return;
  co_await storePresets(std::move(list));
}

}  // namespace qv::cicd
