// The golden wire texts of terminal sessions:
// each canonical text reads and writes back byte for byte, each lenient text reads as its canonical
// twin, and each refused text fails at its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/TerminalContracts.h"

namespace qv::contracts {
namespace {

QV_GOLDEN(terminal, AcknowledgementDTO)
QV_GOLDEN(terminal, AttachSessionRequest)
QV_GOLDEN(terminal, OpenSessionRequest)
QV_GOLDEN(terminal, RunMarkedCommandResponse)
QV_GOLDEN(terminal, SecretPromptEvent)
QV_GOLDEN(terminal, TerminalSessionDTO)
QV_GOLDEN(terminal, TerminalSessionStateDTO)
QV_GOLDEN(terminal, TerminalSessionStateEvent)
QV_GOLDEN(terminal, TerminalSubmitRequest)
QV_GOLDEN(terminal, TerminalSubmitResponse)

}  // namespace
}  // namespace qv::contracts
