// The golden wire texts of notifications and Live Activities:
// each canonical text reads and writes back byte for byte, each lenient text reads as its canonical
// twin, and each refused text fails at its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/LiveActivityContracts.h"
#include "contracts/NotificationContracts.h"
#include "contracts/NotificationPayload.h"
#include "contracts/ServiceErrorPayload.h"

namespace qv::contracts {
namespace {

// The event kind discriminator is the domain's own; its wire text belongs to the notification payloads.
using EventKindDiscriminator = domain::EventKindDiscriminator;

QV_GOLDEN(liveactivity, ForgetActivityTokenRequest)
QV_GOLDEN(liveactivity, LiveActivityNeed)
QV_GOLDEN(liveactivity, LiveActivityOutcome)
QV_GOLDEN(liveactivity, LiveActivityStage)
QV_GOLDEN(liveactivity, LiveActivityStateDTO)
QV_GOLDEN(liveactivity, RegisterActivityTokenRequest)
QV_GOLDEN(notifications, ActiveScreenRequest)
QV_GOLDEN(notifications, DeviceClassDTO)
QV_GOLDEN(notifications, EventHistoryEntryDTO)
QV_GOLDEN(notifications, EventHistoryResponse)
QV_GOLDEN(notifications, EventKindDiscriminator)
QV_GOLDEN(notifications, NotificationAcknowledgementDTO)
QV_GOLDEN(notifications, NotificationPayload)
QV_GOLDEN(notifications, NotificationRuleDTO)
QV_GOLDEN(notifications, NotificationSettingsDTO)
QV_GOLDEN(notifications, PushEnvironment)
QV_GOLDEN(notifications, QuietHoursDTO)
QV_GOLDEN(notifications, RegisterPushTokenRequest)
QV_GOLDEN(notifications, ServiceErrorPayload)
QV_GOLDEN(notifications, UpdateNotificationSettingsRequest)

}  // namespace
}  // namespace qv::contracts
