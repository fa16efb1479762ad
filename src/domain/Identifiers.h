// Every identifier type of the system, each wrapping one raw value so that kinds never mix.
#pragma once

#include <cstdint>
#include <string>

#include "core/Id.h"
#include "core/Uuid.h"

namespace qv::domain {

// Identifiers backed by a UUID.
using WorkspaceID = qv::Id<struct WorkspaceIDTag, qv::Uuid>;
using TerminalSessionID = qv::Id<struct TerminalSessionIDTag, qv::Uuid>;
using AISessionID = qv::Id<struct AISessionIDTag, qv::Uuid>;
using ApprovalID = qv::Id<struct ApprovalIDTag, qv::Uuid>;
using TransferID = qv::Id<struct TransferIDTag, qv::Uuid>;
using ManagedProcessID = qv::Id<struct ManagedProcessIDTag, qv::Uuid>;
using RuleID = qv::Id<struct RuleIDTag, qv::Uuid>;
using EventID = qv::Id<struct EventIDTag, qv::Uuid>;
using EntryID = qv::Id<struct EntryIDTag, qv::Uuid>;
using MatchID = qv::Id<struct MatchIDTag, qv::Uuid>;
// Chosen by the device for a mutating request, so that a repeated request is recognised.
using OperationToken = qv::Id<struct OperationTokenTag, qv::Uuid>;

// Identifiers backed by a text.
using DeviceID = qv::Id<struct DeviceIDTag, std::string>;
using CommitID = qv::Id<struct CommitIDTag, std::string>;
using AIToolID = qv::Id<struct AIToolIDTag, std::string>;
// An opaque position in a paged listing; it is never shown.
using PageCursor = qv::Id<struct PageCursorTag, std::string>;

// An operating-system process id.
using ProcessID = qv::Id<struct ProcessIDTag, std::int32_t>;

// A shell-integration command mark of a terminal session.
using CommandMarkID = qv::Id<struct CommandMarkIDTag, std::string>;
// A saved database connection; unlike the others it travels as a bare UUID string.
using DatabaseConnectionID = qv::Id<struct DatabaseConnectionIDTag, qv::Uuid, qv::IdForm::bare>;

// A token made from a fresh random UUID.
OperationToken makeOperationToken();
// A new mark: eight lower-case hexadecimal digits of a random 32-bit number.
CommandMarkID makeCommandMarkID();

}  // namespace qv::domain
