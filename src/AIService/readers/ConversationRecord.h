// The three interfaces through which a follower reads an AI tool's conversation record: the format (where
// a conversation's record is, and how to read it), the source (the record's new lines) and the reader
// (lines to transcript entries). Readers never fail: what does not decode gives no entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AIService/ConversationStore.h"
#include "domain/Identifiers.h"
#include "domain/TranscriptEntry.h"

namespace qv::ai {

// An image found in a record: its bytes, or the path of the file that holds it.
struct RecordImage {
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<std::string> mediaType;
  std::optional<std::string> path;

  friend bool operator==(const RecordImage&, const RecordImage&) = default;
};

struct EntryIDOrder {
  bool operator()(const domain::EntryID& left, const domain::EntryID& right) const {
    return left.rawValue < right.rawValue;
  }
};

// The images of one batch, by the id of the entry they belong to.
using RecordImages = std::map<domain::EntryID, std::vector<RecordImage>, EntryIDOrder>;

struct RecordLines {
  // Complete lines without their line feeds, in record order.
  std::vector<std::string> lines;
  // The record was rewritten or replaced: the lines start again from its beginning.
  bool restarted = false;
};

// Hands on the lines that became complete since the previous call; the first call gives the whole record
// so far. A missing or unreadable record gives no lines and no restart.
class ConversationRecordSource {
 public:
  virtual ~ConversationRecordSource() = default;
  virtual RecordLines readNewLines() = 0;
};

class ConversationRecordReader {
 public:
  virtual ~ConversationRecordReader() = default;
  // The entries of this batch in the order the session takes them; an entry whose id was handed out
  // before comes again with new content.
  virtual std::vector<domain::TranscriptEntry> read(const std::vector<std::string>& lines) = 0;
  // Whether a line read since the previous call ended a turn of the tool; clears the flag.
  virtual bool takeTurnEnded() = 0;
  // Whether a line read since the previous call shows a turn the tool began by itself; clears the flag.
  virtual bool takeTurnBegunByTool() = 0;
  // The images found since the previous call; empties them.
  virtual RecordImages takeImages() = 0;
};

// Stateless, shared by every follower of the tool.
class ConversationRecordFormat {
 public:
  virtual ~ConversationRecordFormat() = default;
  virtual const std::string& tool() const = 0;
  // The file or database that holds the conversation of that key; none while there is none.
  virtual std::optional<std::filesystem::path> recordURL(const std::string& key,
                                                         const ConversationProcess& process) const = 0;
  virtual std::unique_ptr<ConversationRecordReader> makeReader() const = 0;
  // A source before the record's first line. Formats whose record holds one conversation ignore the key.
  virtual std::unique_ptr<ConversationRecordSource> makeSource(const std::filesystem::path& url,
                                                               const std::string& key) const = 0;
  // The record itself marks a turn the user interrupted; false leaves that notice to the follower.
  virtual bool recordsInterruptions() const = 0;
};

// A format whose reader is made with no arguments; the rest is the tool's own.
template <class Reader>
class BasicRecordFormat : public ConversationRecordFormat {
 public:
  BasicRecordFormat(std::string tool, bool recordsInterruptions)
      : tool_(std::move(tool)), recordsInterruptions_(recordsInterruptions) {}
  const std::string& tool() const override { return tool_; }
  std::unique_ptr<ConversationRecordReader> makeReader() const override { return std::make_unique<Reader>(); }
  bool recordsInterruptions() const override { return recordsInterruptions_; }

 private:
  std::string tool_;
  bool recordsInterruptions_;
};

// The formats of every tool, in a fixed order: claude, codex, qwen, gemini, opencode, grok, agy.
const std::vector<std::shared_ptr<const ConversationRecordFormat>>& conversationRecordFormats();
// The format of a tool id; none for a tool without one.
std::shared_ptr<const ConversationRecordFormat> conversationRecordFormat(const std::string& tool);

// The marker line a source writes before a subagent's lines ("owner" set) and after them (no "owner").
inline constexpr const char* recordOwnerMarkerType = "quorvantel_record_owner";

}  // namespace qv::ai
