// The payloads of an AI session's transcript: entries, file changes, background tasks, question forms and
// the images entries show, with their conversions from and to the AI domain model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/AISessionContracts.h"
#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/FileChange.h"
#include "domain/ToolBackgroundTask.h"
#include "domain/TranscriptEntry.h"

namespace qv::contracts {

// Vocabularies travel as plain text and read back with fallbacks: kind "agent", state "running", no outcome.
struct BackgroundTaskDTO {
  struct Step {
    std::string text;
    std::optional<std::string> outcome;
    qv::Timestamp at{};
    friend bool operator==(const Step&, const Step&) = default;
  };

  std::string kind;
  std::string title;
  std::optional<std::string> worker;
  std::string state;
  std::vector<Step> steps;
  std::optional<std::string> result;

  // Keeps the latest steps the domain task holds.
  domain::ToolBackgroundTask toolBackgroundTask() const;
  friend bool operator==(const BackgroundTaskDTO&, const BackgroundTaskDTO&) = default;
};
QV_RECORD(BackgroundTaskDTO::Step, text, outcome, at)
QV_RECORD(BackgroundTaskDTO, kind, title, worker, state, steps, result)

// Each line travels as a marker (" ", "-" or "+") followed by its text; an operation other than
// "created" reads as edited.
struct FileChangeDTO {
  struct Hunk {
    std::int64_t oldStart = 0;
    std::int64_t oldCount = 0;
    std::int64_t newStart = 0;
    std::int64_t newCount = 0;
    std::vector<std::string> lines;
    friend bool operator==(const Hunk&, const Hunk&) = default;
  };

  std::string path;
  std::string operation;
  std::vector<Hunk> hunks;
  bool truncated = false;

  domain::FileChange fileChange() const;
  friend bool operator==(const FileChangeDTO&, const FileChangeDTO&) = default;
};
QV_RECORD(FileChangeDTO::Hunk, oldStart, oldCount, newStart, newCount, lines)
QV_RECORD(FileChangeDTO, path, operation, hunks, truncated)

// An empty preview stands for none.
struct ToolQuestionFormDTO {
  struct Option {
    std::string title;
    std::string detail;
    std::string preview;
    friend bool operator==(const Option&, const Option&) = default;
  };
  struct Question {
    std::string text;
    std::string header;
    std::vector<Option> options;
    bool multiple = false;
    friend bool operator==(const Question&, const Question&) = default;
  };

  std::vector<Question> questions;

  domain::ToolQuestionForm toolQuestionForm() const;
  friend bool operator==(const ToolQuestionFormDTO&, const ToolQuestionFormDTO&) = default;
};
QV_RECORD(ToolQuestionFormDTO::Option, title, detail, preview)
QV_RECORD(ToolQuestionFormDTO::Question, text, header, options, multiple)
QV_RECORD(ToolQuestionFormDTO, questions)

BackgroundTaskDTO toDTO(const domain::ToolBackgroundTask& task);
FileChangeDTO toDTO(const domain::FileChange& change);
ToolQuestionFormDTO toDTO(const domain::ToolQuestionForm& form);

// One image a transcript entry shows; the device asks for it by its index.
struct TranscriptImageDTO {
  std::int64_t index = 0;
  std::optional<qv::Uuid> workspace;
  std::optional<std::string> path;
  std::string name;
  friend bool operator==(const TranscriptImageDTO&, const TranscriptImageDTO&) = default;
};
QV_RECORD(TranscriptImageDTO, index, workspace, path, name)

struct TranscriptImageRequest {
  // The most image data one answer carries, whatever the device asks for.
  static constexpr std::int64_t maxBytesLimit = 640 * 1024;

  qv::Uuid session;
  qv::Uuid entry;
  std::int64_t index = 0;
  std::optional<std::int64_t> maxPixelSize;
  std::optional<std::int64_t> maxBytes;
  friend bool operator==(const TranscriptImageRequest&, const TranscriptImageRequest&) = default;
};
QV_RECORD(TranscriptImageRequest, session, entry, index, maxPixelSize, maxBytes)

struct TranscriptImageResponse {
  qv::Bytes data;
  std::string mediaType;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  friend bool operator==(const TranscriptImageResponse&, const TranscriptImageResponse&) = default;
};
QV_RECORD(TranscriptImageResponse, data, mediaType, pixelWidth, pixelHeight)

// The name shown for an image: its file's last path component, else "image-<n>" with an extension
// from its media type.
std::string transcriptImageName(std::int64_t index, const std::optional<std::string>& filePath,
                                const std::optional<std::string>& mediaType);

// One transcript entry, flattened: a kind and the fields that kind fills.
struct TranscriptEntryDTO {
  QV_NESTED_ENUM(Kind, userMessage, assistantMessage, toolCall, toolOutput, approval, notice, fileChange,
                 question, backgroundTask)

  qv::Uuid id;
  Kind kind = Kind::notice;
  qv::Timestamp at{};
  std::optional<std::string> text;
  std::optional<std::string> name;
  std::optional<bool> truncated;
  std::optional<ApprovalRequestDTO> approval;
  // An approval's decision; "approve" on a question that was answered.
  std::optional<ApprovalDecisionDTO> decision;
  std::optional<ProductNoticeDTO> notice;
  std::optional<FileChangeDTO> change;
  std::optional<ToolQuestionFormDTO> form;
  std::optional<std::vector<TranscriptImageDTO>> images;
  std::optional<BackgroundTaskDTO> task;

  // The images replaced; an empty list leaves none.
  TranscriptEntryDTO withImages(std::vector<TranscriptImageDTO> shown) const;
  bool awaitsAnswer() const;
  // A notice entry whose notice is a new conversation; the device side reads it.
  bool isNewConversationNotice() const;

  friend bool operator==(const TranscriptEntryDTO&, const TranscriptEntryDTO&) = default;
};
QV_RECORD(TranscriptEntryDTO, id, kind, at, text, name, truncated, approval, decision, notice, change, form,
          images, task)

TranscriptEntryDTO toDTO(const domain::TranscriptEntry& entry);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, BackgroundTaskDTO::Step, BackgroundTaskDTO, FileChangeDTO::Hunk, FileChangeDTO,
    ToolQuestionFormDTO::Option, ToolQuestionFormDTO::Question, ToolQuestionFormDTO, TranscriptImageDTO,
    TranscriptImageRequest, TranscriptImageResponse, TranscriptEntryDTO)
