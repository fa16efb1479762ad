// The golden wire texts of processes, managed processes and preview tunnels:
// each canonical text reads and writes back byte for byte, each lenient text reads as its canonical
// twin, and each refused text fails at its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/ManagedProcessContracts.h"
#include "contracts/PreviewContracts.h"
#include "contracts/ProcessContracts.h"
#include "contracts/ProcessErrors.h"
#include "contracts/ServiceErrorPayload.h"

namespace qv::contracts {
namespace {

QV_GOLDEN(managed, ControlManagedRequest)
QV_GOLDEN(managed, DefineManagedRequest)
QV_GOLDEN(managed, ExitInfoDTO)
QV_GOLDEN(managed, ManagedLogsRequest)
QV_GOLDEN(managed, ManagedProcessActionDTO)
QV_GOLDEN(managed, ManagedProcessDTO)
QV_GOLDEN(managed, ManagedProcessDefinitionDTO)
QV_GOLDEN(managed, ManagedProcessListDTO)
QV_GOLDEN(managed, ManagedProcessStateDTO)
QV_GOLDEN(managed, ManagedProcessStateEvent)
QV_GOLDEN(managed, ManagedProcessesRequest)
QV_GOLDEN(managed, RemoveManagedRequest)
QV_GOLDEN(managed, RestartPolicyDTO)
QV_GOLDEN(managed, UpdateManagedRequest)
QV_GOLDEN(preview, OpenPreviewTunnelRequest)
QV_GOLDEN(preview, PreviewCreditDTO)
QV_GOLDEN(preview, PreviewHalfCloseDTO)
QV_GOLDEN(preview, PreviewListenerDTO)
QV_GOLDEN(preview, PreviewListenersDTO)
QV_GOLDEN(preview, PreviewTunnelOpenedDTO)
QV_GOLDEN(preview, ServiceErrorPayload)
QV_GOLDEN(processes, LaunchFailureReasonDTO)
QV_GOLDEN(processes, ObserveProcessesRequest)
QV_GOLDEN(processes, ProcessSignalDTO)
QV_GOLDEN(processes, ProcessSnapshotDTO)
QV_GOLDEN(processes, ProcessSnapshotListDTO)
QV_GOLDEN(processes, ProcessSnapshotRequest)
QV_GOLDEN(processes, ServiceErrorPayload)
QV_GOLDEN(processes, SignalProcessRequest)

}  // namespace
}  // namespace qv::contracts
