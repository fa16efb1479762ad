// The hand-over between the model's thread and the user-interface thread.
#include "Velmoran/shell/SnapshotFeed.h"

#include <QMetaObject>
#include <QObject>
#include <mutex>

namespace qv::app {

// Shared with the model's thread. `receiver` is cleared before it is destroyed, under the mutex, so a
// handler either posts to a live receiver or finds none.
struct SnapshotFeed::Mailbox {
  std::mutex mutex;
  QObject* receiver = nullptr;
  SnapshotFeed* feed = nullptr;
  std::shared_ptr<const AgentSnapshot> pending;
  bool posted = false;
};

SnapshotFeed::SnapshotFeed(std::shared_ptr<AgentFrontEnd> model)
    : model_(std::move(model)),
      current_(model_->snapshot()),
      receiver_(std::make_unique<QObject>()),
      mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->receiver = receiver_.get();
  mailbox_->feed = this;
  subscription_ = model_->subscribe([mailbox = mailbox_](std::shared_ptr<const AgentSnapshot> snapshot) {
    std::lock_guard lock(mailbox->mutex);
    mailbox->pending = std::move(snapshot);
    if (!mailbox->receiver || mailbox->posted) return;
    mailbox->posted = true;
    QMetaObject::invokeMethod(
        mailbox->receiver, [mailbox] { mailbox->feed->deliver(); }, Qt::QueuedConnection);
  });
}

SnapshotFeed::~SnapshotFeed() {
  subscription_.reset();
  std::lock_guard lock(mailbox_->mutex);
  mailbox_->receiver = nullptr;
  mailbox_->feed = nullptr;
}

void SnapshotFeed::listen(Listener listener) { listeners_.push_back(std::move(listener)); }

void SnapshotFeed::deliver() {
  std::shared_ptr<const AgentSnapshot> next;
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->posted = false;
    next = std::exchange(mailbox_->pending, nullptr);
  }
  if (!next || next == current_) return;
  current_ = std::move(next);
  // A listener may open a window that listens too; a copy keeps the loop safe.
  auto listeners = listeners_;
  for (const auto& listener : listeners) listener(*current_);
}

}  // namespace qv::app
