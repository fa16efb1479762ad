// The golden texts of the watch companion: each canonical text reads and writes back byte for byte,
// each lenient text reads as its canonical twin, and each refused text fails at its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/WatchAsk.h"
#include "contracts/WatchQuestion.h"

namespace qv::contracts {
namespace {

QV_GOLDEN(watch, WatchAsk)
QV_GOLDEN(watch, WatchQuestion)

}  // namespace
}  // namespace qv::contracts
