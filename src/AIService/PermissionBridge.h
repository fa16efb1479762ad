// The loopback tool server through which tools that do not ask on their screen ask their approvals:
// one "approve" tool, each call turned into a question for the session the calling tool belongs to.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "AIService/AIToolAdapter.h"
#include "AIService/LoopbackHTTP.h"
#include "Concurrency/Async.h"
#include "domain/Identifiers.h"

namespace qv::ai {

namespace detail {
struct BridgeListener;
}

// The bridge listens on 127.0.0.1 only while a session is registered. Each registration gets its own
// path key and bearer token (never logged) and a 0600 configuration file, created afresh in a private
// folder, that tells the tool where to call.
class PermissionBridge : public std::enable_shared_from_this<PermissionBridge> {
 public:
  static constexpr std::string_view serverName = "quorvantel";
  static constexpr std::string_view toolName = "approve";
  static constexpr std::string_view permissionTool = "mcp__quorvantel__approve";
  static constexpr std::string_view folderPrefix = "quorvantel-permissions-";
  static constexpr std::string_view defaultProtocolVersion = "2025-06-18";

  // Takes the question (JSON) and gives the reply for the tool, none when the session is gone.
  using Answer = std::function<concurrency::Async<std::optional<Bytes>>(Bytes question)>;
  using Log = std::function<void(std::string)>;

  struct Response {
    int status = 200;
    std::string body;
    friend bool operator==(const Response&, const Response&) = default;
  };

  // `directory` holds the configuration files; none: a new folder under $XDG_RUNTIME_DIR, else under
  // `fallbackParent` (the data folder). The folder is made on registration, removed with the last one.
  static std::shared_ptr<PermissionBridge> make(const concurrency::Executor& executor,
                                                std::optional<std::filesystem::path> directory,
                                                std::filesystem::path fallbackParent, Log log = {});
  PermissionBridge(const concurrency::Executor& executor, std::filesystem::path directory, Log log);
  ~PermissionBridge();

  // Fails when the listener cannot start or the folder or the configuration file cannot be written.
  std::expected<PermissionEndpoint, std::string> registerSession(domain::AISessionID session, Answer answer);
  void unregisterSession(const domain::AISessionID& session);

  std::size_t registrationCount() const;
  bool isListening() const;
  const std::filesystem::path& directory() const { return directory_; }

  // The tool protocol for one request.
  concurrency::Async<Response> respond(HTTPRequest request);

  // 48 lower-case hexadecimal digits from 24 random bytes.
  static std::string randomKey();
  // The configuration the tool reads: compact JSON, keys sorted.
  static std::string configurationText(std::string_view url, std::string_view token);

 private:
  struct Registration {
    std::string token;
    Answer answer;
    std::filesystem::path configuration;
  };
  std::expected<std::string, std::string> startOnLock();
  // Closes the listener; connections being served end by themselves.
  void stopListeningOnLock();

  const concurrency::Executor executor_;
  const std::filesystem::path directory_;
  const Log log_;
  mutable std::mutex mutex_;
  std::shared_ptr<detail::BridgeListener> listener_;
  std::optional<std::string> address_;
  std::map<std::string, Registration> registrations_;
  // By the session id's text form.
  std::map<std::string, std::string> paths_;
};

}  // namespace qv::ai
