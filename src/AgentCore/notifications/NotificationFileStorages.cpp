// Both storages: the whole file read and decoded with seconds dates, written whole.
#include "AgentCore/notifications/NotificationFileStorages.h"

#include "core/Coder.h"

namespace qv::agent {

using concurrency::Async;

namespace {

template <class T>
Async<std::optional<T>> loadDocument(notifications::JsonDocumentFile& file) {
  auto text = co_await file.read();
  if (!text) co_return std::nullopt;
  auto decoded = qv::decodeText<T>(*text, qv::CodingContext::seconds());
  if (!decoded) {
    co_await file.setDamagedAside();
    co_return std::nullopt;
  }
  co_return std::move(*decoded);
}

template <class T>
Async<void> saveDocument(notifications::JsonDocumentFile& file, const T& value) {
  auto text = qv::encodeText(value, qv::CodingContext::seconds());
  if (text) co_await file.write(std::move(*text));
}

}  // namespace

FilePushRecipients::FilePushRecipients(std::shared_ptr<notifications::JsonDocumentFile> file)
    : file_(std::move(file)) {}

Async<std::vector<notifications::PushRecipient>> FilePushRecipients::load() {
  auto stored = co_await loadDocument<std::vector<notifications::PushRecipient>>(*file_);
  co_return stored.value_or(std::vector<notifications::PushRecipient>{});
}

Async<void> FilePushRecipients::save(std::vector<notifications::PushRecipient> recipients) {
  co_await saveDocument(*file_, recipients);
}

FileNotificationRules::FileNotificationRules(std::shared_ptr<notifications::JsonDocumentFile> file)
    : file_(std::move(file)) {}

Async<std::optional<domain::NotificationSettings>> FileNotificationRules::load() {
  co_return co_await loadDocument<domain::NotificationSettings>(*file_);
}

Async<void> FileNotificationRules::save(domain::NotificationSettings settings) {
  co_await saveDocument(*file_, settings);
}

}  // namespace qv::agent
