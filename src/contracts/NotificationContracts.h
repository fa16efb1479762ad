// The notification payloads around pushes: push registration and addresses, active screens, rules and
// quiet hours, event history, the notification errors and the notification back end's interface.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Concurrency/Async.h"
#include "contracts/ContractCoding.h"
#include "contracts/LiveActivityContracts.h"
#include "contracts/ServiceErrorPayload.h"
#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/ApprovalRequest.h"
#include "domain/Identifiers.h"
#include "domain/NotificationRule.h"

namespace qv::contracts {

QV_ENUM(DeviceClassDTO, fullClient, delegated)
QV_ENUM(PushEnvironment, development, production)

// A device's push address. The texts of deviceClass and environment are checked by the notification
// service, not by decoding.
struct RegisterPushTokenRequest {
  // The device's push token as lower-case hexadecimal (PushToken::hexString).
  std::string token;
  // The device's P-256 key-agreement public key in uncompressed form (0x04, X, Y): pushes are sealed to it.
  qv::Bytes agreementKey;
  std::string deviceClass;
  std::optional<std::string> topic;
  std::optional<std::string> environment;

  friend bool operator==(const RegisterPushTokenRequest&, const RegisterPushTokenRequest&) = default;
};
QV_RECORD(RegisterPushTokenRequest, token, agreementKey, deviceClass, topic, environment)

// Where pushes for a device go; it is not sent on the wire.
struct PushAddress {
  std::string topic;
  PushEnvironment environment = PushEnvironment::production;

  // The identifier of the running application's bundle; this host has no bundle, so there is none.
  static std::optional<std::string> bundleTopic();

  friend bool operator==(const PushAddress&, const PushAddress&) = default;
};

namespace PushToken {
// Two lower-case hexadecimal digits per byte, no separators.
std::string hexString(std::span<const std::uint8_t> bytes);
}  // namespace PushToken

// The subjects a device's screen shows now, so that pushes about them are held back.
struct ActiveScreenRequest {
  std::optional<std::string> subjectKey;
  std::optional<std::vector<std::string>> subjectKeys;

  // subjectKeys when present (even empty; subjectKey is then ignored), else subjectKey alone; empty
  // texts dropped, duplicates collapsed.
  std::set<std::string> allSubjectKeys() const;

  friend bool operator==(const ActiveScreenRequest&, const ActiveScreenRequest&) = default;
};
QV_RECORD(ActiveScreenRequest, subjectKey, subjectKeys)

// A rule's kind is the text of an event kind discriminator, checked only by the conversion.
struct NotificationRuleDTO {
  qv::Uuid id;
  std::string kind;
  // The one subject the rule is limited to; absent for every subject.
  std::optional<std::string> objectKey;
  bool isEnabled = false;

  friend bool operator==(const NotificationRuleDTO&, const NotificationRuleDTO&) = default;
};
QV_RECORD(NotificationRuleDTO, id, kind, objectKey, isEnabled)

// Minutes after midnight, start inclusive and end exclusive; the values are not range-checked.
struct QuietHoursDTO {
  std::int64_t startMinute = 0;
  std::int64_t endMinute = 0;
  friend bool operator==(const QuietHoursDTO&, const QuietHoursDTO&) = default;
};
QV_RECORD(QuietHoursDTO, startMinute, endMinute)

struct NotificationSettingsDTO {
  std::vector<NotificationRuleDTO> rules;
  std::optional<QuietHoursDTO> quietHours;
  friend bool operator==(const NotificationSettingsDTO&, const NotificationSettingsDTO&) = default;
};
QV_RECORD(NotificationSettingsDTO, rules, quietHours)

struct UpdateNotificationSettingsRequest {
  NotificationSettingsDTO settings;
  friend bool operator==(const UpdateNotificationSettingsRequest&, const UpdateNotificationSettingsRequest&) = default;
};
QV_RECORD(UpdateNotificationSettingsRequest, settings)

struct EventHistoryEntryDTO {
  qv::Uuid id;
  // The text of the event's kind discriminator.
  std::string kind;
  qv::Timestamp occurredAt{};
  std::optional<std::string> subjectKey;
  std::optional<std::string> subjectName;
  std::optional<std::int32_t> exitCode;
  friend bool operator==(const EventHistoryEntryDTO&, const EventHistoryEntryDTO&) = default;
};
QV_RECORD(EventHistoryEntryDTO, id, kind, occurredAt, subjectKey, subjectName, exitCode)

struct EventHistoryResponse {
  std::vector<EventHistoryEntryDTO> entries;
  friend bool operator==(const EventHistoryResponse&, const EventHistoryResponse&) = default;
};
QV_RECORD(EventHistoryResponse, entries)

// The answer without data: written as {}, read from any payload.
struct NotificationAcknowledgementDTO {
  friend bool operator==(const NotificationAcknowledgementDTO&, const NotificationAcknowledgementDTO&) = default;
};
QV_CONTRACT_ANY_PAYLOAD(NotificationAcknowledgementDTO)

QV_ENUM(NotificationServiceError, invalidAgreementKey, emptyToken)

struct NotificationErrorCode {
  NotificationErrorCode() = delete;

  static constexpr std::string_view domain = "notifications";
  static constexpr std::string_view invalidAgreementKey = "INVALID_AGREEMENT_KEY";
  static constexpr std::string_view emptyToken = "EMPTY_PUSH_TOKEN";

  // One row per NotificationServiceError case, in its order; none is retryable.
  static constexpr std::array<WireErrorRow, 2> table{{{invalidAgreementKey}, {emptyToken}}};
};
static_assert(NotificationErrorCode::table.size() == qv::caseCount<NotificationServiceError>());

// Domain "notifications", not retryable, no details.
ServiceErrorPayload notificationErrorPayload(NotificationServiceError error);

// Whether the bytes are a P-256 public key in uncompressed form: 65 bytes, 0x04, then the coordinates
// of a point on the curve. Pushes are sealed to this key, so a malformed one is refused at registration.
bool isAgreementKey(std::span<const std::uint8_t> key);

// A registration the service may keep: an empty token fails first, then an agreement key that is not a
// P-256 public key.
std::expected<void, NotificationServiceError> checkRegistration(const RegisterPushTokenRequest& request);
// Exactly "development" or "production"; none for any other text or none.
std::optional<PushEnvironment> pushEnvironment(const std::optional<std::string>& text);
// Exactly "delegated" is a delegated device; every other text a full client.
domain::DeviceClass deviceClass(std::string_view text);

NotificationSettingsDTO toDTO(const domain::NotificationSettings& settings);
// The rule's last activity time is not carried.
NotificationRuleDTO toDTO(const domain::NotificationRule& rule);
// Rules whose kind names no discriminator exactly are left out; the others keep their order.
domain::NotificationSettings toDomain(const NotificationSettingsDTO& settings);
std::optional<domain::NotificationRule> toDomain(const NotificationRuleDTO& rule);

// The notification back end, as the notification request service offers it.
class NotificationServicePort {
 public:
  virtual ~NotificationServicePort() = default;

  virtual concurrency::Async<std::expected<void, NotificationServiceError>> registerPushToken(
      RegisterPushTokenRequest request, domain::DeviceID device) = 0;
  virtual concurrency::Async<void> setActiveScreen(ActiveScreenRequest request, domain::DeviceID device) = 0;
  virtual concurrency::Async<NotificationSettingsDTO> notificationSettings() = 0;
  // Gives the settings as stored afterwards.
  virtual concurrency::Async<NotificationSettingsDTO> updateNotificationSettings(NotificationSettingsDTO settings) = 0;
  virtual concurrency::Async<std::vector<EventHistoryEntryDTO>> eventHistory() = 0;
  virtual concurrency::Async<std::expected<void, NotificationServiceError>> registerActivityToken(
      RegisterActivityTokenRequest request, domain::DeviceID device) = 0;
  virtual concurrency::Async<void> forgetActivityToken(ForgetActivityTokenRequest request) = 0;
};

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, RegisterPushTokenRequest, ActiveScreenRequest, NotificationRuleDTO, QuietHoursDTO,
    NotificationSettingsDTO, UpdateNotificationSettingsRequest, EventHistoryEntryDTO, EventHistoryResponse)
