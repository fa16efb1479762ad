// The golden texts of the watch companion, in the wire's dates (milliseconds) under golden/watch and in
// the watch codec's (seconds with their fraction) under golden/watchcodec: each canonical text reads and
// writes back byte for byte, each lenient text reads as its canonical twin, and each refused text fails at
// its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/WatchAnswer.h"
#include "contracts/WatchAsk.h"
#include "core/Coder.h"

namespace qv::contracts {
namespace {

#define QV_WATCH_CODEC_GOLDEN(Type)                                                                  \
  [[maybe_unused]] const bool qvGoldenRegistered_watchcodec_##Type =                                 \
      golden::registerType("watchcodec", #Type);                                                     \
  TEST(GoldenTexts, watchcodec_##Type) {                                                             \
    testing::checkGoldenTexts<Type>("watchcodec", #Type, qv::CodingContext::seconds());              \
  }

QV_GOLDEN(watch, WatchAsk)
QV_GOLDEN(watch, WatchAnswer)
QV_GOLDEN(watch, WatchQuestion)
QV_GOLDEN(watch, WatchStatus)
QV_GOLDEN(watch, WatchTranscriptPage)
QV_GOLDEN(watch, TranscriptPageRequest)
QV_GOLDEN(watch, WatchScrollbackPage)
QV_WATCH_CODEC_GOLDEN(WatchAsk)
QV_WATCH_CODEC_GOLDEN(WatchAnswer)

}  // namespace
}  // namespace qv::contracts
