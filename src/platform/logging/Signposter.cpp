// The process-wide signpost recorder and the signposter that feeds it.
#include "platform/logging/Signposter.h"

#include "platform/logging/ReplaceableShared.h"

#include <atomic>
#include <utility>

namespace qv::platform {

namespace {

detail::ReplaceableShared<SignpostRecording>& recordingSlot() {
  static detail::ReplaceableShared<SignpostRecording> slot;
  return slot;
}

std::shared_ptr<SignpostRecording> currentRecording() {
  return recordingSlot().get();
}

std::atomic<std::uint64_t> nextSignpostID{1};

}  // namespace

void RecordingSignposts::emit(SignpostRecord record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

std::vector<SignpostRecord> RecordingSignposts::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::shared_ptr<SignpostRecording> setSignpostRecording(std::shared_ptr<SignpostRecording> recording) {
  return recordingSlot().exchange(std::move(recording));
}

Signposter::Signposter(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

Signposter Signposter::disabled() {
  Signposter signposter("", "");
  signposter.isDisabled_ = true;
  return signposter;
}

bool Signposter::isEnabled() const {
  return !isDisabled_ && currentRecording() != nullptr;
}

std::uint64_t Signposter::makeSignpostID() const {
  return nextSignpostID.fetch_add(1, std::memory_order_relaxed);
}

void Signposter::beginInterval(std::string_view name, std::uint64_t id, std::string message) const {
  emit(SignpostRecord::Kind::intervalBegin, name, id, std::move(message));
}

void Signposter::endInterval(std::string_view name, std::uint64_t id, std::string message) const {
  emit(SignpostRecord::Kind::intervalEnd, name, id, std::move(message));
}

void Signposter::emitEvent(std::string_view name, std::uint64_t id, std::string message) const {
  emit(SignpostRecord::Kind::event, name, id, std::move(message));
}

void Signposter::emit(SignpostRecord::Kind kind, std::string_view name, std::uint64_t id,
                      std::string message) const {
  if (isDisabled_) return;
  if (auto recording = currentRecording())
    recording->emit(SignpostRecord{kind, subsystem_, category_, std::string(name), id, std::move(message)});
}

}  // namespace qv::platform
