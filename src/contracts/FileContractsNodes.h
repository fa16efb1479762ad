// Changing a workspace folder's contents (create, move, delete, duplicate) and following a folder's changes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/FileContracts.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv::contracts {

// Paths in these requests are outside text: the agent normalises them and resolves them through the
// path guard. Tokens are opaque; the back end remembers them per device (see FileServicePort).

// "regular" makes an empty file, "directory" one folder; the other kinds cannot be created.
struct CreateNodeRequest {
  qv::Uuid workspace;
  std::string path;
  FileKindDTO kind = FileKindDTO::regular;
  std::string token;
  friend bool operator==(const CreateNodeRequest&, const CreateNodeRequest&) = default;
};
QV_RECORD(CreateNodeRequest, workspace, path, kind, token)

struct MoveNodeRequest {
  qv::Uuid workspace;
  std::string fromPath;
  std::string toPath;
  std::string token;
  friend bool operator==(const MoveNodeRequest&, const MoveNodeRequest&) = default;
};
QV_RECORD(MoveNodeRequest, workspace, fromPath, toPath, token)

struct DeleteNodeRequest {
  qv::Uuid workspace;
  std::string path;
  // True removes at once; false moves the node to the user's trash.
  bool permanently = false;
  // Must be true to delete a folder that is not empty.
  bool includingContents = false;
  std::string token;
  friend bool operator==(const DeleteNodeRequest&, const DeleteNodeRequest&) = default;
};
QV_RECORD(DeleteNodeRequest, workspace, path, permanently, includingContents, token)

struct DuplicateNodeRequest {
  qv::Uuid workspace;
  std::string path;
  std::string token;
  friend bool operator==(const DuplicateNodeRequest&, const DuplicateNodeRequest&) = default;
};
QV_RECORD(DuplicateNodeRequest, workspace, path, token)

// The node is absent when its attributes could not be read after the operation succeeded.
struct NodeOperationResponse {
  std::optional<FileNodeDTO> node;
  friend bool operator==(const NodeOperationResponse&, const NodeOperationResponse&) = default;
};
QV_RECORD(NodeOperationResponse, node)

struct WatchDirectoryRequest {
  qv::Uuid workspace;
  // The empty text watches the workspace root.
  std::string path;
  friend bool operator==(const WatchDirectoryRequest&, const WatchDirectoryRequest&) = default;
};
QV_RECORD(WatchDirectoryRequest, workspace, path)

// Names the watched folder, not the entry that changed; one notice may stand for several changes.
struct DirectoryEventDTO {
  qv::Uuid workspace;
  std::vector<std::string> pathComponents;
  qv::Timestamp observedAt{};
  friend bool operator==(const DirectoryEventDTO&, const DirectoryEventDTO&) = default;
};
QV_RECORD(DirectoryEventDTO, workspace, pathComponents, observedAt)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, CreateNodeRequest, MoveNodeRequest, DeleteNodeRequest, DuplicateNodeRequest,
    NodeOperationResponse, WatchDirectoryRequest, DirectoryEventDTO)
