// How the journals name a device: the owner's name for it, else the name it gave at pairing.
#pragma once

#include <memory>

#include "AgentCore/AccessRecording.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "SecurityKit/TrustStore.h"

namespace qv::app {

// Nothing for a device the trust store does not hold or cannot be read; the store is read on `blocking`.
agent::DeviceNaming trustedDeviceNaming(std::shared_ptr<security::TrustStore> trustStore,
                                        std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

}  // namespace qv::app
