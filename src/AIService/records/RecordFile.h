// Incremental reading of an append-only JSON-lines record: each call hands over the complete lines
// written since the previous one and keeps a line still being written for the next.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AIService/readers/ConversationRecord.h"

namespace qv::ai {

// Lines come without their line feeds; empty lines are dropped, a carriage return before the feed
// stays. A record rewritten shorter, or another file put under its name, is read again from its start.
class RecordFile final : public ConversationRecordSource {
 public:
  // An unfinished line longer than this is dropped up to its line feed, so that a writer that never
  // ends its lines cannot fill memory.
  static constexpr std::size_t defaultLineLimit = 64 * 1024 * 1024;

  explicit RecordFile(std::filesystem::path file, std::size_t lineLimit = defaultLineLimit);

  // Opens and closes the file on every call; every failure gives no lines and changes nothing.
  RecordLines readNewLines() override;

  const std::filesystem::path& file() const { return file_; }
  std::uint64_t offset() const { return offset_; }
  const std::string& remainder() const { return remainder_; }
  // Lines dropped for their length so far.
  std::uint64_t droppedLines() const { return droppedLines_; }

 private:
  struct Identity {
    dev_t device;
    ino_t inode;
    friend bool operator==(const Identity&, const Identity&) = default;
  };

  void restart();
  void noteDropped();
  void take(const char* bytes, std::size_t count, std::vector<std::string>& lines);

  std::filesystem::path file_;
  std::size_t lineLimit_;
  std::uint64_t offset_ = 0;
  std::string remainder_;
  std::optional<Identity> identity_;
  // Inside a line that went past the limit: bytes are dropped up to its line feed.
  bool skipping_ = false;
  std::uint64_t droppedLines_ = 0;
};

}  // namespace qv::ai
