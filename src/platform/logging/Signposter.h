// Signposts (named intervals and point events for performance tracing): a no-op unless something
// records them, which tests do.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

struct SignpostRecord {
  enum class Kind : std::uint8_t { intervalBegin, intervalEnd, event };
  Kind kind = Kind::event;
  std::string subsystem;
  std::string category;
  std::string name;
  std::uint64_t id = 0;
  // The rendered message; empty for an empty format.
  std::string message;

  friend bool operator==(const SignpostRecord&, const SignpostRecord&) = default;
};

class SignpostRecording {
 public:
  virtual ~SignpostRecording() = default;
  virtual void emit(SignpostRecord record) = 0;
};

class RecordingSignposts final : public SignpostRecording {
 public:
  void emit(SignpostRecord record) override;
  std::vector<SignpostRecord> records() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SignpostRecord> records_;
};

// Installs the process-wide recorder (null: signposts are disabled again); returns the previous one.
std::shared_ptr<SignpostRecording> setSignpostRecording(std::shared_ptr<SignpostRecording> recording);

class Signposter {
 public:
  // The identifier of point events that need no interval of their own.
  static constexpr std::uint64_t exclusiveID = 0xEEEEB0B5B2B2EEEEull;

  Signposter(std::string subsystem, std::string category);
  // A signposter that never emits, whatever is installed.
  static Signposter disabled();

  bool isEnabled() const;
  // A fresh identifier, unique within the process.
  std::uint64_t makeSignpostID() const;
  void beginInterval(std::string_view name, std::uint64_t id, std::string message) const;
  void endInterval(std::string_view name, std::uint64_t id, std::string message) const;
  void emitEvent(std::string_view name, std::uint64_t id, std::string message) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  void emit(SignpostRecord::Kind kind, std::string_view name, std::uint64_t id, std::string message) const;

  std::string subsystem_;
  std::string category_;
  bool isDisabled_ = false;
};

}  // namespace qv::platform
