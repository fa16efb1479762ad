// The journal's words for operations and wire error codes: what the access journal, the diagnostic log
// and the owner's journal views say instead of message numbers and codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "WireProtocol/MessageType.h"

namespace qv::agent {

namespace OperationNaming {

// The operation's own text, or none for a number without one.
std::optional<std::string_view> text(wire::MessageType type);
// The text, or "Operation 0x" and the number in four upper-case hexadecimal digits.
std::string title(wire::MessageType type);
// A more precise text for the file, trash and download operations whose subject names a kind.
std::string title(wire::MessageType type, const std::optional<std::string>& kind);
// The short phrase of a wire error code (compared exactly), or none.
std::optional<std::string_view> phrase(std::string_view code);
// The phrase, or "this computer could not do it".
std::string reason(std::string_view code);

}  // namespace OperationNaming

}  // namespace qv::agent
