// Reading only what a tool appended to its record since the last look.
#include "AIService/records/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Diagnostics/LogSubsystem.h"
#include "platform/logging/Logger.h"

namespace qv::ai {

namespace {

const platform::Logger& recordLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::ai));
  return logger;
}

class Descriptor {
 public:
  explicit Descriptor(int value) : value_(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (value_ >= 0) ::close(value_);
  }
  int get() const { return value_; }

 private:
  int value_;
};

constexpr std::size_t chunkBytes = 1 << 20;

}  // namespace

RecordFile::RecordFile(std::filesystem::path file, std::size_t lineLimit)
    : file_(std::move(file)), lineLimit_(lineLimit == 0 ? 1 : lineLimit) {}

void RecordFile::restart() {
  offset_ = 0;
  remainder_.clear();
  skipping_ = false;
}

RecordLines RecordFile::readNewLines() {
  RecordLines result;
  Descriptor descriptor(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (descriptor.get() < 0) return result;
  struct stat status {};
  std::uint64_t size = 0;
  if (::fstat(descriptor.get(), &status) == 0) {
    size = static_cast<std::uint64_t>(status.st_size);
    const Identity identity{status.st_dev, status.st_ino};
    // A record replaced by another file, even a longer one, starts again: its bytes past our offset
    // would not continue the lines we hold.
    if (identity_ && *identity_ != identity && offset_ > 0) {
      restart();
      result.restarted = true;
    }
    identity_ = identity;
  } else if (offset_ == 0) {
    return result;
  }
  if (size == offset_ && !result.restarted) return result;
  if (size < offset_) {
    restart();
    result.restarted = true;
  }
  if (size == 0) return result;

  std::uint64_t position = offset_;
  // Sized for what was appended (and a little that may follow), so a poll after a short append stays small.
  std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, size - position + 4096)), '\0');
  bool readAny = false;
  while (true) {
    const ssize_t count = ::pread(descriptor.get(), chunk.data(), chunk.size(), static_cast<off_t>(position));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      if (!readAny) return result;
      break;
    }
    if (count == 0) break;
    readAny = true;
    position += static_cast<std::uint64_t>(count);
    take(chunk.data(), static_cast<std::size_t>(count), result.lines);
  }
  offset_ = position;
  return result;
}

void RecordFile::noteDropped() {
  ++droppedLines_;
  recordLog().notice("conversation record %{private}s: a line longer than %{public}s bytes is skipped",
                     {platform::privateValue(file_.string()), platform::publicValue(std::to_string(lineLimit_))});
}

void RecordFile::take(const char* bytes, std::size_t count, std::vector<std::string>& lines) {
  const char* end = bytes + count;
  while (bytes < end) {
    const auto* feed = static_cast<const char*>(std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes)));
    if (skipping_) {
      if (feed == nullptr) return;
      skipping_ = false;
      bytes = feed + 1;
      continue;
    }
    if (feed == nullptr) {
      remainder_.append(bytes, end);
      if (remainder_.size() > lineLimit_) {
        remainder_.clear();
        remainder_.shrink_to_fit();
        skipping_ = true;
        noteDropped();
      }
      return;
    }
    if (remainder_.empty()) {
      const auto length = static_cast<std::size_t>(feed - bytes);
      if (length > lineLimit_)
        noteDropped();
      else if (length > 0)
        lines.emplace_back(bytes, feed);
    } else {
      remainder_.append(bytes, feed);
      if (remainder_.size() > lineLimit_) {
        noteDropped();
      } else {
        lines.push_back(std::move(remainder_));
      }
      remainder_ = std::string();
    }
    bytes = feed + 1;
  }
}

}  // namespace qv::ai
