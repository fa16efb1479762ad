// Reading a text file whole and saving a new text back, guarded by the revision the device last saw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/FileContracts.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Uuid.h"

namespace qv::contracts {

struct ReadFileRequest {
  qv::Uuid workspace;
  std::string path;
  // The largest file the device accepts; the agent raises values below 1 to 1.
  std::int64_t maxBytes = 0;
  friend bool operator==(const ReadFileRequest&, const ReadFileRequest&) = default;
};
QV_RECORD(ReadFileRequest, workspace, path, maxBytes)

struct FileContentDTO {
  qv::Uuid workspace;
  std::vector<std::string> pathComponents;
  TextEncodingDTO encoding = TextEncodingDTO::utf8;
  // Always the whole text, never a part of it.
  std::string text;
  FileRevisionDTO revision;
  std::optional<AccessModeDTO> accessMode;
  friend bool operator==(const FileContentDTO&, const FileContentDTO&) = default;
};
QV_RECORD(FileContentDTO, workspace, pathComponents, encoding, text, revision, accessMode)

// The save happens only while the file still has the expected revision. The token makes a repeated
// save harmless; an empty token disables that protection.
struct WriteFileRequest {
  qv::Uuid workspace;
  std::string path;
  std::string text;
  TextEncodingDTO encoding = TextEncodingDTO::utf8;
  FileRevisionDTO expectedRevision;
  std::string token;
  friend bool operator==(const WriteFileRequest&, const WriteFileRequest&) = default;
};
QV_RECORD(WriteFileRequest, workspace, path, text, encoding, expectedRevision, token)

struct WriteFileResponse {
  FileRevisionDTO revision;
  friend bool operator==(const WriteFileResponse&, const WriteFileResponse&) = default;
};
QV_RECORD(WriteFileResponse, revision)

// The byte limit a read applies: maxBytes, raised to 1 when smaller.
constexpr std::int64_t readLimit(const ReadFileRequest& request) { return request.maxBytes < 1 ? 1 : request.maxBytes; }

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, ReadFileRequest, FileContentDTO, WriteFileRequest, WriteFileResponse)
