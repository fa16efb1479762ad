// Device names for the journals, read from the trust store.
#include "Velmoran/model/TrustedDeviceNaming.h"

namespace qv::app {

namespace {

// Everything the coroutine needs travels in its own frame, not in the caller's closure.
concurrency::Async<std::optional<std::string>> nameOf(std::shared_ptr<security::TrustStore> trustStore,
                                                      std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                      domain::DeviceID device) {
  auto lookUp = [trustStore, device] { return trustStore->device(device); };
  auto found = co_await blocking->run(std::move(lookUp));
  if (!found || !*found || !**found) co_return std::nullopt;
  co_return (**found)->name();
}

}  // namespace

agent::DeviceNaming trustedDeviceNaming(std::shared_ptr<security::TrustStore> trustStore,
                                        std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  return [trustStore = std::move(trustStore), blocking = std::move(blocking)](domain::DeviceID device) {
    return nameOf(trustStore, blocking, std::move(device));
  };
}

}  // namespace qv::app
