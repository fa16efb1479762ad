// The permission bridge: registrations with their configuration files, the loopback listener and its
// connections, and the tool protocol's answers.
#include "AIService/PermissionBridge.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "core/Text.h"
#include "core/Uuid.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::ai {

namespace fs = std::filesystem;
using asio::ip::tcp;
using concurrency::Async;
using nlohmann::json;

namespace detail {
struct BridgeListener {
  explicit BridgeListener(const concurrency::Executor& executor)
      : strand(asio::make_strand(executor)), acceptor(strand) {}
  asio::strand<concurrency::Executor> strand;
  tcp::acceptor acceptor;
};
}  // namespace detail

namespace {

using Listener = detail::BridgeListener;
using Response = PermissionBridge::Response;

std::string compact(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception&) {
    return {};
  }
}

Response errorBody(int status, std::string_view text) {
  return {status, compact(json{{"error", text}})};
}

Response result(const json& id, json object) {
  return {200, compact(json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(object)}})};
}

json toolResult(std::string text, bool isError) {
  return {{"content", json::array({json{{"type", "text"}, {"text", std::move(text)}}})},
          {"isError", isError}};
}

json toolDescriptor() {
  return {{"name", PermissionBridge::toolName},
          {"description", "Asks the person for permission to perform a tool action."},
          {"inputSchema",
           {{"type", "object"},
            {"properties",
             {{"tool_name", {{"type", "string"}}},
              {"input", {{"type", "object"}}},
              {"tool_use_id", {{"type", "string"}}}}},
            {"required", json::array({"tool_name", "input"})}}}};
}

// The first non-empty component of the path.
std::string pathKey(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  const auto stop = path.find('/', start);
  return std::string(
      path.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
}

bool sameToken(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Created afresh, never through a link or over a file that is there: 0600 and only ours.
bool writeNewFile(const fs::path& file, std::string_view text) {
  auto descriptor = platform::posix::open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!descriptor) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const auto count = ::write(descriptor->get(), text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ::unlink(file.c_str());
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// Made owner-only when missing; refused unless it is a real folder of ours that nobody else can enter.
bool ensurePrivateFolder(const fs::path& folder) {
  if (!platform::ensurePrivateDirectory(folder)) return false;
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

Async<void> serveConnection(std::weak_ptr<PermissionBridge> weak, tcp::socket socket) {
  HTTPRequestReader reader;
  std::string chunk(HTTPRequestReader::receiveLimit, '\0');
  for (;;) {
    auto outcome = reader.next();
    if (std::holds_alternative<HTTPRequestReader::Close>(outcome)) break;
    if (std::holds_alternative<HTTPRequestReader::NeedMore>(outcome)) {
      std::error_code error;
      const auto count = co_await socket.async_read_some(asio::buffer(chunk),
                                                         asio::redirect_error(asio::use_awaitable, error));
      if (error && count == 0) break;
      reader.append(std::string_view(chunk).substr(0, count));
      continue;
    }
    auto request = std::get<HTTPRequest>(std::move(outcome));
    const auto closing = request.header("connection");
    auto bridge = weak.lock();
    if (!bridge) break;
    const auto response = co_await bridge->respond(std::move(request));
    bridge.reset();
    const auto bytes = httpResponse(response.status, response.body);
    std::error_code error;
    co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
    if (closing) {
      std::string lower = *closing;
      for (auto& character : lower)
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
      if (lower == "close") break;
    }
  }
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

Async<void> acceptConnections(std::weak_ptr<PermissionBridge> weak, std::shared_ptr<Listener> listener,
                              concurrency::Executor executor) {
  for (;;) {
    std::error_code error;
    auto socket = co_await listener->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      if (error == asio::error::operation_aborted || !listener->acceptor.is_open()) co_return;
      continue;
    }
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (weak.expired()) co_return;
    asio::co_spawn(executor, serveConnection(weak, std::move(socket)), asio::detached);
  }
}

}  // namespace

std::shared_ptr<PermissionBridge> PermissionBridge::make(const concurrency::Executor& executor,
                                                         std::optional<fs::path> directory,
                                                         fs::path fallbackParent, Log log) {
  if (!directory) {
    const auto name = std::string(folderPrefix) + qv::Uuid::random().text();
    const auto runtime = platform::processEnvironment("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime && fs::path(*runtime).is_absolute() && fs::is_directory(*runtime, error))
      directory = fs::path(*runtime) / name;
    else
      directory = fallbackParent / name;
  }
  return std::make_shared<PermissionBridge>(executor, std::move(*directory), std::move(log));
}

PermissionBridge::PermissionBridge(const concurrency::Executor& executor, fs::path directory, Log log)
    : executor_(executor), directory_(std::move(directory)), log_(std::move(log)) {}

PermissionBridge::~PermissionBridge() {
  if (listener_)
    asio::post(listener_->strand, [listener = listener_] {
      std::error_code ignored;
      listener->acceptor.close(ignored);
    });
}

std::string PermissionBridge::randomKey() {
  std::array<unsigned char, 24> bytes{};
  // Without a working random source there is no safe key to hand out.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (const auto byte : bytes) {
    key.push_back(digits[byte >> 4]);
    key.push_back(digits[byte & 0x0F]);
  }
  return key;
}

std::string PermissionBridge::configurationText(std::string_view url, std::string_view token) {
  const json server = {{"headers", {{"Authorization", "Bearer " + std::string(token)}}},
                       {"type", "http"},
                       {"url", std::string(url)}};
  return compact(json{{"mcpServers", {{std::string(serverName), server}}}});
}

std::expected<std::string, std::string> PermissionBridge::startOnLock() {
  if (address_) return *address_;
  auto listener = std::make_shared<Listener>(executor_);
  std::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  listener->acceptor.open(endpoint.protocol(), error);
  if (!error) listener->acceptor.bind(endpoint, error);
  if (!error) listener->acceptor.listen(asio::socket_base::max_listen_connections, error);
  const auto port = error ? 0 : listener->acceptor.local_endpoint(error).port();
  if (error) return std::unexpected("the permission bridge cannot listen: " + error.message());
  listener_ = listener;
  address_ = "http://127.0.0.1:" + std::to_string(port);
  asio::co_spawn(listener->strand, acceptConnections(weak_from_this(), listener, executor_), asio::detached);
  if (log_) log_("the permission bridge listens on " + *address_);
  return *address_;
}

std::expected<PermissionEndpoint, std::string> PermissionBridge::registerSession(domain::AISessionID session,
                                                                                 Answer answer) {
  std::scoped_lock lock(mutex_);
  auto address = startOnLock();
  if (!address) return std::unexpected(address.error());
  auto key = randomKey();
  auto token = randomKey();
  const auto file = directory_ / (key + ".json");
  const auto url = *address + "/" + key;
  // A tool without its configuration never asks: the registration fails rather than launch it so.
  if (!ensurePrivateFolder(directory_) || !writeNewFile(file, configurationText(url, token))) {
    if (registrations_.empty()) {
      stopListeningOnLock();
      // Only an empty folder: one given by the caller may hold more than the bridge put there.
      std::error_code ignored;
      fs::remove(directory_, ignored);
    }
    return std::unexpected("the permission bridge cannot write the session's configuration");
  }
  const auto sessionKey = textForm(session);
  if (const auto earlier = paths_.find(sessionKey); earlier != paths_.end()) {
    if (auto stale = registrations_.find(earlier->second); stale != registrations_.end()) {
      ::unlink(stale->second.configuration.c_str());
      registrations_.erase(stale);
    }
  }
  registrations_.insert_or_assign(key, Registration{token, std::move(answer), file});
  paths_.insert_or_assign(sessionKey, key);
  return PermissionEndpoint{file.string(), std::string(permissionTool), url, std::move(token)};
}

void PermissionBridge::unregisterSession(const domain::AISessionID& session) {
  std::scoped_lock lock(mutex_);
  if (const auto path = paths_.find(textForm(session)); path != paths_.end()) {
    if (const auto found = registrations_.find(path->second); found != registrations_.end()) {
      ::unlink(found->second.configuration.c_str());
      registrations_.erase(found);
    }
    paths_.erase(path);
  }
  if (!registrations_.empty() || !listener_) return;
  stopListeningOnLock();
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

void PermissionBridge::stopListeningOnLock() {
  if (!listener_) return;
  asio::post(listener_->strand, [listener = listener_] {
    std::error_code ignored;
    listener->acceptor.close(ignored);
  });
  listener_.reset();
  address_.reset();
}

std::size_t PermissionBridge::registrationCount() const {
  std::scoped_lock lock(mutex_);
  return registrations_.size();
}

bool PermissionBridge::isListening() const {
  std::scoped_lock lock(mutex_);
  return listener_ != nullptr;
}

Async<Response> PermissionBridge::respond(HTTPRequest request) {
  auto self = shared_from_this();
  Answer answer;
  {
    std::scoped_lock lock(self->mutex_);
    const auto found = self->registrations_.find(pathKey(request.path));
    if (found == self->registrations_.end()) co_return errorBody(404, "unknown path");
    const auto authorization = request.header("authorization");
    if (!authorization || !sameToken(*authorization, "Bearer " + found->second.token)) {
      if (self->log_) self->log_("the permission bridge: a request without a key was rejected");
      co_return errorBody(401, "no key");
    }
    answer = found->second.answer;
  }
  if (request.method != "POST") co_return errorBody(405, "POST only");
  const auto message = json::parse(request.body.asText(), nullptr, false);
  if (message.is_discarded() || !message.is_object()) co_return errorBody(400, "not JSON");

  std::string method;
  if (const auto given = message.find("method"); given != message.end() && given->is_string())
    method = given->get_ref<const std::string&>();
  if (!message.contains("id") || method.starts_with("notifications/")) co_return Response{202, {}};
  const auto& id = *message.find("id");
  if (method == "initialize") {
    std::string version(defaultProtocolVersion);
    if (const auto params = message.find("params"); params != message.end() && params->is_object())
      if (const auto given = params->find("protocolVersion"); given != params->end() && given->is_string())
        version = given->get_ref<const std::string&>();
    co_return result(id, {{"protocolVersion", version},
                          {"capabilities", {{"tools", json::object()}}},
                          {"serverInfo", {{"name", serverName}, {"version", "1.0"}}}});
  }
  if (method == "tools/list") co_return result(id, {{"tools", json::array({toolDescriptor()})}});
  if (method == "ping") co_return result(id, json::object());
  if (method != "tools/call") {
    json error = {{"code", -32601}, {"message", "method not supported: " + method}};
    co_return Response{200, compact(json{{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}})};
  }
  json params = json::object();
  if (const auto given = message.find("params"); given != message.end() && given->is_object())
    params = *given;
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string() || name->get_ref<const std::string&>() != toolName)
    co_return result(id, toolResult("no such tool", true));
  json arguments = json::object();
  if (const auto given = params.find("arguments"); given != params.end() && given->is_object())
    arguments = *given;
  const auto question = compact(arguments);
  if (question.empty()) co_return result(id, toolResult("the question does not parse", true));
  const auto reply = co_await answer(Bytes::fromText(question));
  if (!reply) co_return result(id, toolResult("the session is gone", true));
  co_return result(id, toolResult(text::sanitizeUtf8(reply->asText()), false));
}

}  // namespace qv::ai
