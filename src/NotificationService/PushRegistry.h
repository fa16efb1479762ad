// The devices that asked for pushes, one recipient each, loaded once and saved whole after each change.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Concurrency/Actor.h"
#include "NotificationService/detail/LoadOnce.h"
#include "contracts/NotificationContracts.h"
#include "core/Bytes.h"
#include "core/Record.h"
#include "core/Time.h"
#include "domain/Identifiers.h"

namespace qv::notifications {

struct PushRecipient {
  domain::DeviceID device;
  // As the device sent it.
  std::string token;
  // The device's P-256 key-agreement public key; its pushes are sealed to it.
  qv::Bytes agreementKey;
  contracts::DeviceClassDTO deviceClass = contracts::DeviceClassDTO::fullClient;
  qv::Timestamp registeredAt{};
  std::optional<std::string> topic;
  std::optional<contracts::PushEnvironment> environment;

  friend bool operator==(const PushRecipient&, const PushRecipient&) = default;
};
QV_RECORD(PushRecipient, device, token, agreementKey, deviceClass, registeredAt, topic, environment)

class PushRegistry final : public concurrency::Actor, public std::enable_shared_from_this<PushRegistry> {
 public:
  // Loading and saving never fail towards the registry: the storage deals with its own errors.
  class Storage {
   public:
    virtual ~Storage() = default;
    virtual concurrency::Async<std::vector<PushRecipient>> load() = 0;
    virtual concurrency::Async<void> save(std::vector<PushRecipient> recipients) = 0;
  };

  // `recipients` holds at most one per device.
  static std::shared_ptr<PushRegistry> make(const concurrency::Executor& executor,
                                            std::vector<PushRecipient> recipients,
                                            std::shared_ptr<Storage> storage);
  PushRegistry(concurrency::Badge<PushRegistry>, const concurrency::Executor& executor,
               std::vector<PushRecipient> recipients, std::shared_ptr<Storage> storage);

  // Merges the stored list once; a caller arriving during that read waits for it, so a registration is
  // never replaced by the stored entry of its device nor saved in a list without the stored ones.
  concurrency::Async<void> loadIfNeeded();
  concurrency::Async<void> registerRecipient(PushRecipient recipient);
  concurrency::Async<void> remove(domain::DeviceID device);
  // Oldest registration first; does not load.
  concurrency::Async<std::vector<PushRecipient>> allRecipients();
  // The same after loading when needed; once loaded, answered without a hop onto the strand, as the last
  // change on the strand left the list.
  concurrency::Async<std::vector<PushRecipient>> loadedRecipients();

 private:
  concurrency::Async<void> loadOnStrand();
  concurrency::Async<void> registerOnStrand(PushRecipient recipient);
  concurrency::Async<void> removeOnStrand(domain::DeviceID device);
  std::vector<PushRecipient> ordered() const;
  // Hands the list to readers off the strand; called after the load and after each change.
  void publish();

  std::unordered_map<domain::DeviceID, PushRecipient> recipients_;
  std::shared_ptr<Storage> storage_;
  detail::LoadOnce loading_;
  mutable std::mutex publishedMutex_;
  std::shared_ptr<const std::vector<PushRecipient>> published_;
};

}  // namespace qv::notifications
