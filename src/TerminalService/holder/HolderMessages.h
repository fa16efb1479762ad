// The JSON messages between the agent and the session holder, and the records they carry: the spawn
// request, hand-offs to the holder, held-session records back, chunks and the session metadata document.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv::terminal {

// The protocol both ends speak; it is also part of the socket's file name.
inline constexpr std::int64_t holderProtocolVersion = 1;

QV_ENUM(HolderMessageKind, hello, spawn, reserve, note, detach, release, welcome, busy, refused, spawned, spawnFailed,
        exited, detached, unknown)
QV_ENUM_TOLERANT(HolderMessageKind, unknown)

struct HeldChunk {
  std::uint64_t sequence = 0;
  Bytes bytes;
  friend bool operator==(const HeldChunk&, const HeldChunk&) = default;
};
QV_RECORD(HeldChunk, sequence, bytes)

struct HolderSpawn {
  Uuid id;
  std::string executable;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  std::string workingDirectory;
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  std::int64_t bufferLimit = 0;
  std::uint64_t ceiling = 0;
  Bytes metadata;
  // The program is the sandbox tool, which reports the shell's own process id once it has started it.
  // Holders that do not know the key take the tool for the shell.
  std::optional<bool> isSandboxed;
  friend bool operator==(const HolderSpawn&, const HolderSpawn&) = default;
};
QV_RECORD(HolderSpawn, id, executable, arguments, environment, workingDirectory, columns, rows, bufferLimit,
          ceiling, metadata, isSandboxed)

struct HolderHandoff {
  Uuid id;
  std::uint64_t nextSequence = 0;
  std::vector<HeldChunk> chunks;
  bool dropped = false;
  Bytes metadata;
  friend bool operator==(const HolderHandoff&, const HolderHandoff&) = default;
};
QV_RECORD(HolderHandoff, id, nextSequence, chunks, dropped, metadata)

struct HeldSessionRecord {
  Uuid id;
  std::int32_t processID = 0;
  std::uint64_t nextSequence = 0;
  std::vector<HeldChunk> chunks;
  bool dropped = false;
  Bytes metadata;
  std::optional<std::int32_t> exitCode;
  std::int64_t columns = 80;
  std::int64_t rows = 24;
  bool handedOff = false;
  // The shell inside the sandbox tool when that is `processID`; absent otherwise and from older holders.
  std::optional<std::int32_t> shellProcessID;
  friend bool operator==(const HeldSessionRecord&, const HeldSessionRecord&) = default;
};
QV_RECORD(HeldSessionRecord, id, processID, nextSequence, chunks, dropped, metadata, exitCode, columns, rows,
          handedOff, shellProcessID)

struct HolderMessage {
  HolderMessageKind kind = HolderMessageKind::unknown;
  std::optional<std::uint64_t> request;
  std::optional<std::int64_t> version;
  std::optional<std::string> build;
  std::optional<Uuid> session;
  std::optional<HolderSpawn> spawn;
  std::optional<std::uint64_t> ceiling;
  std::optional<Bytes> metadata;
  std::optional<std::vector<HolderHandoff>> handoffs;
  std::optional<std::vector<HeldSessionRecord>> sessions;
  std::optional<std::int32_t> processID;
  std::optional<std::int32_t> exitCode;
  std::optional<std::string> reason;
  // In "spawned": the shell's own process id when `processID` is the sandbox tool's.
  std::optional<std::int32_t> shellProcessID;
  friend bool operator==(const HolderMessage&, const HolderMessage&) = default;
};
QV_RECORD(HolderMessage, kind, request, version, build, session, spawn, ceiling, metadata, handoffs, sessions,
          processID, exitCode, reason, shellProcessID)

// The AI tool session running in a terminal.
struct HeldToolLink {
  Uuid session;
  std::int32_t processID = 0;
  friend bool operator==(const HeldToolLink&, const HeldToolLink&) = default;
};
QV_RECORD(HeldToolLink, session, processID)

// What the agent keeps about a session in the holder; the holder never reads it.
struct HeldSessionMetadata {
  Uuid workspace;
  std::string workspaceName;
  std::optional<std::string> title;
  Timestamp createdAt;
  bool isSandboxed = false;
  std::string shellFamily;
  std::optional<std::string> linkToken;
  std::int64_t scrollbackBytes = 0;
  std::optional<std::int64_t> scrollbackMemoryBytes;
  std::optional<HeldToolLink> tool;
  std::optional<std::string> modes;
  friend bool operator==(const HeldSessionMetadata&, const HeldSessionMetadata&) = default;
};
QV_RECORD(HeldSessionMetadata, workspace, workspaceName, title, createdAt, isSandboxed, shellFamily, linkToken, scrollbackBytes,
          scrollbackMemoryBytes, tool, modes)

// Compact JSON by the holder's conventions (dates as seconds since 2001); none when it cannot be written.
std::optional<Bytes> encodeHolderMessage(const HolderMessage& message);
std::optional<HolderMessage> decodeHolderMessage(std::span<const std::uint8_t> payload);
// Empty bytes when the document cannot be written.
Bytes encodeHeldMetadata(const HeldSessionMetadata& metadata);
std::optional<HeldSessionMetadata> decodeHeldMetadata(std::span<const std::uint8_t> document);

}  // namespace qv::terminal
