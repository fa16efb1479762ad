// What connects the holder client to the rest of the agent: where the holder's socket lives, a
// session's one-way handle into its twin in the holder, and the diagnostic events of connecting.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Diagnostics/DiagnosticEvent.h"
#include "TerminalService/holder/HolderClient.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv::terminal {

struct SessionHolderPaths {
  // "holder-1.sock" in `directory`, or in the private fallback folder when that path is too long for a
  // socket address (and the long path itself when there is no such folder).
  static std::string socket(const std::filesystem::path& directory);
  // The agent's private folder in the per-user runtime folder, "quorvantel/" there, ending in "/"; none
  // when the environment names no runtime folder.
  static std::optional<std::string> fallbackDirectory();
  // The per-user runtime folder, ending in "/"; none when the environment names none.
  static std::optional<std::string> runtimeDirectory();
  static std::string fileName(std::int64_t version = holderProtocolVersion);
  // The folder that holds `socketPath`.
  static std::filesystem::path folderOf(const std::string& socketPath);
  // Makes `folder` (0700) when it is missing. Refuses a symbolic link, anything but a folder, and a
  // folder of another user: whoever made it could take the socket or bind it first. Narrows the mode of
  // this user's folder to 0700. The refusal's text when refused.
  static std::expected<void, std::string> preparePrivateFolder(const std::filesystem::path& folder);
};

// A session's three one-way calls into the holder; callable from any thread, never failing.
struct HolderLink {
  std::function<void(std::uint64_t)> reserve;
  std::function<void(Bytes)> note;
  std::function<void()> release;

  // Bound to `session` of `client`; the link keeps the client alive.
  static HolderLink make(std::shared_ptr<HolderClient> client, Uuid session);
};

struct HolderJournal {
  static diagnostics::DiagnosticEvent connected(const std::vector<HeldSession>& held, Timestamp at);
  static diagnostics::DiagnosticEvent unavailable(const HolderClientError& error, Timestamp at);
  static std::string reason(const HolderClientError& error);
};

}  // namespace qv::terminal
