// Push registration checks, push tokens, active screens, notification settings and the notification errors.
#include "contracts/NotificationContracts.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "core/Coder.h"

namespace qv::contracts {

QV_CONTRACT_ANY_PAYLOAD_CODING(NotificationAcknowledgementDTO)

std::optional<std::string> PushAddress::bundleTopic() { return std::nullopt; }

namespace PushToken {

std::string hexString(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

}  // namespace PushToken

std::set<std::string> ActiveScreenRequest::allSubjectKeys() const {
  std::set<std::string> keys;
  if (subjectKeys) {
    for (const auto& key : *subjectKeys)
      if (!key.empty()) keys.insert(key);
  } else if (subjectKey && !subjectKey->empty()) {
    keys.insert(*subjectKey);
  }
  return keys;
}

ServiceErrorPayload notificationErrorPayload(NotificationServiceError error) {
  return wireErrorPayload(NotificationErrorCode::domain, NotificationErrorCode::table[static_cast<std::size_t>(error)]);
}

bool isAgreementKey(std::span<const std::uint8_t> key) {
  if (key.size() != 65 || key[0] != 0x04) return false;
  // Importing the key checks that the point lies on the curve.
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_fromdata_init(context.get()) <= 0) return false;
  char group[] = "prime256v1";
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(key.data()), key.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* imported = nullptr;
  const bool accepted =
      EVP_PKEY_fromdata(context.get(), &imported, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(parameters)) > 0;
  EVP_PKEY_free(imported);
  return accepted && imported != nullptr;
}

std::expected<void, NotificationServiceError> checkRegistration(const RegisterPushTokenRequest& request) {
  if (request.token.empty()) return std::unexpected(NotificationServiceError::emptyToken);
  if (!isAgreementKey(request.agreementKey.span())) return std::unexpected(NotificationServiceError::invalidAgreementKey);
  return {};
}

std::optional<PushEnvironment> pushEnvironment(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return qv::fromRaw<PushEnvironment>(*text);
}

domain::DeviceClass deviceClass(std::string_view text) {
  return text == qv::rawValue(DeviceClassDTO::delegated) ? domain::DeviceClass::delegated
                                                         : domain::DeviceClass::fullClient;
}

NotificationRuleDTO toDTO(const domain::NotificationRule& rule) {
  return {rule.id.rawValue, std::string(qv::rawValue(rule.kind)), rule.subject.objectKey, rule.isEnabled};
}

NotificationSettingsDTO toDTO(const domain::NotificationSettings& settings) {
  NotificationSettingsDTO dto;
  dto.rules.reserve(settings.rules.size());
  for (const auto& rule : settings.rules) dto.rules.push_back(toDTO(rule));
  if (settings.quietHours) dto.quietHours = QuietHoursDTO{settings.quietHours->startMinute, settings.quietHours->endMinute};
  return dto;
}

std::optional<domain::NotificationRule> toDomain(const NotificationRuleDTO& rule) {
  // Exact texts only: the discriminator's tolerant reading would turn an unknown kind into a rule.
  const auto kind = qv::fromRaw<domain::EventKindDiscriminator>(rule.kind);
  if (!kind) return std::nullopt;
  return domain::NotificationRule{domain::RuleID{rule.id}, *kind, domain::EventSubjectFilterDTO{rule.objectKey},
                                  rule.isEnabled, std::nullopt};
}

domain::NotificationSettings toDomain(const NotificationSettingsDTO& settings) {
  domain::NotificationSettings domainSettings;
  for (const auto& rule : settings.rules)
    if (auto kept = toDomain(rule)) domainSettings.rules.push_back(std::move(*kept));
  if (settings.quietHours)
    domainSettings.quietHours = domain::QuietHours{settings.quietHours->startMinute, settings.quietHours->endMinute};
  return domainSettings;
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, RegisterPushTokenRequest, ActiveScreenRequest, NotificationRuleDTO, QuietHoursDTO,
    NotificationSettingsDTO, UpdateNotificationSettingsRequest, EventHistoryEntryDTO, EventHistoryResponse)
