// The push recipients and the notification settings in their JSON files of the data folder.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "NotificationService/JsonDocumentFile.h"
#include "NotificationService/NotificationRules.h"
#include "NotificationService/PushRegistry.h"

namespace qv::agent {

// A file that does not decode is set aside (".damaged", ".damaged.2", …) and read as absent; failed
// writes are not reported, the owner keeps its state in memory.
class FilePushRecipients final : public notifications::PushRegistry::Storage {
 public:
  explicit FilePushRecipients(std::shared_ptr<notifications::JsonDocumentFile> file);
  concurrency::Async<std::vector<notifications::PushRecipient>> load() override;
  concurrency::Async<void> save(std::vector<notifications::PushRecipient> recipients) override;

 private:
  std::shared_ptr<notifications::JsonDocumentFile> file_;
};

class FileNotificationRules final : public notifications::NotificationRules::Storage {
 public:
  explicit FileNotificationRules(std::shared_ptr<notifications::JsonDocumentFile> file);
  concurrency::Async<std::optional<domain::NotificationSettings>> load() override;
  concurrency::Async<void> save(domain::NotificationSettings settings) override;

 private:
  std::shared_ptr<notifications::JsonDocumentFile> file_;
};

}  // namespace qv::agent
