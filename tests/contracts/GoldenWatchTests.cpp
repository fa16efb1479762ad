// The golden texts of the watch companion: each canonical text reads and writes back byte for byte,
// each lenient text reads as its canonical twin, and each refused text fails at its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/WatchAsk.h"
#include "contracts/WatchQuestion.h"
#include "contracts/WatchScrollbackPage.h"
#include "contracts/WatchStatus.h"
#include "contracts/WatchTranscriptPage.h"

namespace qv::contracts {
namespace {

QV_GOLDEN(watch, WatchAsk)
QV_GOLDEN(watch, WatchQuestion)
QV_GOLDEN(watch, WatchStatus)
QV_GOLDEN(watch, WatchTranscriptPage)
QV_GOLDEN(watch, TranscriptPageRequest)
QV_GOLDEN(watch, WatchScrollbackPage)

}  // namespace
}  // namespace qv::contracts
