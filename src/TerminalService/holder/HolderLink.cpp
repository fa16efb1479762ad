// Holder socket paths, session links into the holder, and the holder's diagnostic events.
#include "TerminalService/holder/HolderLink.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/Variant.h"
#include "platform/posix/SystemCalls.h"

namespace qv::terminal {

using diagnostics::DiagnosticEvent;
namespace posix = platform::posix;
namespace Error = HolderClientErrorCase;

std::string SessionHolderPaths::fileName(std::int64_t version) { return "holder-" + std::to_string(version) + ".sock"; }

std::string SessionHolderPaths::socket(const std::filesystem::path& directory) {
  const std::string path = (directory / fileName()).string();
  if (path.size() < HolderChannel::pathLimit) return path;
  auto fallback = fallbackDirectory();
  if (!fallback) return path;
  return *fallback + fileName();
}

std::optional<std::string> SessionHolderPaths::runtimeDirectory() {
  // Only the user's runtime folder: a fixed name in a shared temporary folder could be taken first.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime || runtime[0] != '/') return std::nullopt;
  std::string folder(runtime);
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

std::optional<std::string> SessionHolderPaths::fallbackDirectory() {
  // A folder of its own, so that a terminal sandbox can hide it whole.
  auto runtime = runtimeDirectory();
  if (!runtime) return std::nullopt;
  return *runtime + "quorvantel/";
}

std::filesystem::path SessionHolderPaths::folderOf(const std::string& socketPath) {
  return std::filesystem::path(socketPath).parent_path();
}

std::expected<void, std::string> SessionHolderPaths::preparePrivateFolder(
    const std::filesystem::path& folder) {
  if (auto made = posix::mkdir(folder, 0700); !made && made.error().code != EEXIST) {
    return std::unexpected("cannot make " + folder.string() + ": error " + std::to_string(made.error().code));
  }
  auto status = posix::lstat(folder);
  if (!status)
    return std::unexpected("cannot read " + folder.string() + ": error " +
                           std::to_string(status.error().code));
  if (S_ISLNK(status->st_mode)) return std::unexpected(folder.string() + " is a symbolic link");
  if (!S_ISDIR(status->st_mode)) return std::unexpected(folder.string() + " is not a folder");
  if (status->st_uid != posix::userID()) return std::unexpected(folder.string() + " belongs to another user");
  if ((status->st_mode & 07777) != 0700) {
    if (auto narrowed = posix::chmod(folder, 0700); !narrowed) {
      return std::unexpected("cannot protect " + folder.string() + ": error " +
                             std::to_string(narrowed.error().code));
    }
  }
  return {};
}

HolderLink HolderLink::make(std::shared_ptr<HolderClient> client, Uuid session) {
  return HolderLink{[client, session](std::uint64_t ceiling) { client->reserve(session, ceiling); },
                    [client, session](Bytes metadata) { client->note(session, std::move(metadata)); },
                    [client, session] { client->release(session); }};
}

std::string HolderJournal::reason(const HolderClientError& error) {
  if (const auto* unavailable = qv::as<Error::unavailable>(error)) return "not reachable and not started (" + unavailable->reason + ")";
  if (const auto* incompatible = qv::as<Error::incompatible>(error)) {
    return "another protocol version (" + (incompatible->version ? std::to_string(*incompatible->version) : std::string("unknown")) + ")";
  }
  if (const auto* rejected = qv::as<Error::rejected>(error)) {
    if (rejected->reason == "peer") return "the holder did not recognise the agent's signature";
    if (rejected->reason == "busy") return "the previous agent did not let go of the holder";
    if (rejected->reason == "holder") return "the program on the holder's socket is not the session holder";
    return "rejected (" + rejected->reason + ")";
  }
  return "the connection was lost";
}

DiagnosticEvent HolderJournal::connected(const std::vector<HeldSession>& held, Timestamp at) {
  std::int64_t finished = 0;
  for (const auto& session : held) {
    if (session.record.exitCode) ++finished;
  }
  std::vector<DiagnosticEvent::Detail> details{{"adopted sessions", std::to_string(held.size()), false}};
  if (finished > 0) details.push_back({"finished without the agent", std::to_string(finished), false});
  return DiagnosticEvent{Uuid::random(), at, DiagnosticEvent::Level::notable, DiagnosticEvent::Area::terminal,
                         "Connected to the session holder", std::move(details)};
}

DiagnosticEvent HolderJournal::unavailable(const HolderClientError& error, Timestamp at) {
  return DiagnosticEvent{Uuid::random(), at, DiagnosticEvent::Level::warning, DiagnosticEvent::Area::terminal,
                         "The session holder is unavailable: sessions end with the agent", {{"reason", reason(error), false}}};
}

}  // namespace qv::terminal
