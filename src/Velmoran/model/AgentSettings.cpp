// Reading and writing the owner's settings with the conversions of the settings store's typed reads.
#include "Velmoran/model/AgentSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "AgentCore/ConnectionAcceptor.h"
#include "core/Text.h"

namespace qv::app {

namespace {

std::optional<double> parseNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::int64_t saturatingInteger(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<double> AgentSettings::number(std::string_view key) const {
  auto stored = store_->value(key);
  if (!stored) return std::nullopt;
  if (const auto* value = std::get_if<double>(&*stored)) return *value;
  if (const auto* value = std::get_if<std::int64_t>(&*stored)) return static_cast<double>(*value);
  if (const auto* value = std::get_if<bool>(&*stored)) return *value ? 1.0 : 0.0;
  if (const auto* value = std::get_if<std::string>(&*stored)) return parseNumber(*value).value_or(0.0);
  return 0.0;
}

std::optional<std::int64_t> AgentSettings::integer(std::string_view key) const {
  auto stored = store_->value(key);
  if (!stored) return std::nullopt;
  if (const auto* value = std::get_if<std::int64_t>(&*stored)) return *value;
  auto asNumber = number(key);
  return saturatingInteger(asNumber.value_or(0.0));
}

std::optional<bool> AgentSettings::boolean(std::string_view key) const {
  auto stored = store_->value(key);
  if (!stored) return std::nullopt;
  if (const auto* value = std::get_if<bool>(&*stored)) return *value;
  if (const auto* value = std::get_if<std::string>(&*stored)) {
    std::string lower = qv::text::lower(*value);
    if (lower == "yes" || lower == "true") return true;
    if (auto parsed = parseNumber(*value)) return *parsed != 0;
    return false;
  }
  return number(key).value_or(0.0) != 0;
}

IdleTimeout AgentSettings::idleTimeout() const {
  auto stored = number(SettingKey::terminalIdleTimeout);
  if (!stored) return defaultIdleTimeout;
  if (*stored > 0) return std::chrono::duration<double>(*stored);
  return std::nullopt;
}

void AgentSettings::setIdleTimeout(IdleTimeout timeout) {
  store_->set(SettingKey::terminalIdleTimeout, timeout ? timeout->count() : 0.0);
}

bool AgentSettings::keepsScreenUnlocked() const { return boolean(SettingKey::keepsScreenUnlocked).value_or(true); }

void AgentSettings::setKeepsScreenUnlocked(bool keeps) { store_->set(SettingKey::keepsScreenUnlocked, keeps); }

std::int64_t AgentSettings::scrollbackBytes() const {
  std::int64_t stored = integer(SettingKey::terminalScrollbackMiB).value_or(0);
  if (stored < 1) return defaultScrollbackMiB * mebibyte;
  std::int64_t mebibytes = stored < 3 ? 2 : std::min(stored, largestScrollbackMiB);
  return mebibytes * mebibyte;
}

bool AgentSettings::accessJournalEnabled() const { return boolean(SettingKey::accessJournalEnabled).value_or(true); }

void AgentSettings::setAccessJournalEnabled(bool enabled) { store_->set(SettingKey::accessJournalEnabled, enabled); }

bool AgentSettings::diagnosticsDetailed() const { return boolean(SettingKey::diagnosticsDetailed).value_or(false); }

void AgentSettings::setDiagnosticsDetailed(bool detailed) { store_->set(SettingKey::diagnosticsDetailed, detailed); }

std::int64_t AgentSettings::deviceLimit() const {
  return agent::ConnectionAcceptor::clampedDeviceLimit(integer(SettingKey::deviceLimit).value_or(0));
}

std::int64_t AgentSettings::setDeviceLimit(std::int64_t requested) {
  std::int64_t limit = agent::ConnectionAcceptor::clampedDeviceLimit(requested);
  store_->set(SettingKey::deviceLimit, limit);
  return limit;
}

bool AgentSettings::requiresDeviceLocation() const {
  return boolean(SettingKey::requiresDeviceLocation).value_or(false);
}

bool AgentSettings::setRequiresDeviceLocation(bool required) {
  if (requiresDeviceLocation() == required) return false;
  store_->set(SettingKey::requiresDeviceLocation, required);
  return true;
}

}  // namespace qv::app
