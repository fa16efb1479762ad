// The permission bridge over real loopback sockets, its request framing as a table, and the tool
// protocol's answers.
#include "AIService/PermissionBridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "../support/ContextThreads.h"
#include "../support/TemporaryFolder.h"
#include "platform/posix/SystemCalls.h"
#include "support/Awaiting.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using concurrency::Async;
using nlohmann::json;
using Reader = HTTPRequestReader;

std::string post(std::string_view path, std::string_view token, std::string_view body,
                 std::string_view extra = "") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nAuthorization: Bearer " + std::string(token) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" +
         std::string(body);
}

// What the reader makes of the bytes: "request <method> <path> <body>", "more" or "close".
std::string outcome(Reader& reader) {
  auto next = reader.next();
  if (std::holds_alternative<Reader::NeedMore>(next)) return "more";
  if (std::holds_alternative<Reader::Close>(next)) return "close";
  const auto& request = std::get<HTTPRequest>(next);
  return "request " + request.method + " " + request.path + " " + std::string(request.body.asText());
}

TEST(LoopbackHTTP, FramesRequestsByTheirHeaderBlockAndLength) {
  const std::string big(16384, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"POST /k HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "request POST /k ab"},
      {"POST /k HTTP/1.1\r\nCONTENT-LENGTH:  2 \r\n\r\nab", "request POST /k ab"},
      {"POST /k HTTP/1.1\r\ncontent-length: +2\r\n\r\nab", "request POST /k ab"},
      {"POST /k\r\nContent-Length: 1\r\n\r\na", "request POST /k a"},
      {"get  /x  HTTP/1.1\r\n\r\n", "request get /x "},
      {"POST /k HTTP/1.1\r\nContent-Length: 2x\r\n\r\nab", "request POST /k "},
      {"POST /k HTTP/1.1\r\nContent-Length : 2\r\n\r\nab", "request POST /k "},
      {"POST /k HTTP/1.1\r\nno colon here\r\n\r\n", "request POST /k "},
      {"POST /k HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", "more"},
      {"POST /k HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n", "more"},
      {"POST /k HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", "close"},
      {"POST /k HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", "close"},
      {"POST /k HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "close"},
      {"POST /k HTTP/1.1\r\nContent-Length: -99999999999999999999999\r\n\r\n", "close"},
      {"POST\r\n\r\n", "close"},
      {"POST /k HTTP/1.1\r\nX-Long: " + big.substr(0, 16384 - 30), "more"},
      {"POST /k HTTP/1.1\r\nX-Long: " + big, "close"},
  };
  for (const auto& [bytes, expected] : cases) {
    Reader reader;
    reader.append(bytes);
    EXPECT_EQ(outcome(reader), expected) << bytes.substr(0, 80);
  }

  // Pipelined: a longer body than its length leaves the rest as the next request; split headers join.
  Reader reader;
  reader.append(
      "POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\n1POST /b HTTP/1.1\r\n\r\nPOST /c HTTP/1.1\r\nConte");
  EXPECT_EQ(outcome(reader), "request POST /a 1");
  EXPECT_EQ(outcome(reader), "request POST /b ");
  EXPECT_EQ(outcome(reader), "more");
  reader.append("nt-Length: 2\r\n\r\nok");
  EXPECT_EQ(outcome(reader), "request POST /c ok");
  EXPECT_EQ(reader.buffered(), 0u);

  EXPECT_EQ(httpResponse(202, ""),
            "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(httpResponse(500, "{}"),
            "HTTP/1.1 500 Error\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
}

class PermissionBridgeTest : public ::testing::Test {
 protected:
  template <class T>
  T await(Async<T> operation) {
    return qv::testing::awaitOn(threads.context().get_executor(), std::move(operation));
  }

  // Answers every question with "reply to <question>", remembering the questions.
  PermissionBridge::Answer answering() {
    return [this](Bytes question) -> Async<std::optional<Bytes>> {
      std::string text(question.asText());
      {
        std::lock_guard lock(mutex);
        questions.push_back(text);
      }
      co_return Bytes::fromText("reply to " + text);
    };
  }

  HTTPRequest request(const PermissionEndpoint& endpoint, std::string body, std::string method = "POST") {
    HTTPRequest made{
        std::move(method), endpoint.url.substr(endpoint.url.rfind('/')), {}, Bytes::fromText(body)};
    made.headers["authorization"] = "Bearer " + endpoint.token;
    return made;
  }

  test::TemporaryFolder temporary;
  testing::ContextThreads threads{2};
  std::shared_ptr<PermissionBridge> bridge = PermissionBridge::make(
      threads.context().get_executor(), temporary.path() / "permissions", temporary.path());
  std::mutex mutex;
  std::vector<std::string> questions;
};

TEST_F(PermissionBridgeTest, AnswersTheToolProtocolAndRefusesStrangers) {
  const auto first = bridge->registerSession(domain::AISessionID{qv::Uuid::random()}, answering());
  const auto second = bridge->registerSession(domain::AISessionID{qv::Uuid::random()}, answering());
  ASSERT_TRUE(first && second);

  struct Case {
    HTTPRequest request;
    int status;
    std::string body;
  };
  auto withPath = [](HTTPRequest made, std::string path) {
    made.path = std::move(path);
    return made;
  };
  auto withToken = [](HTTPRequest made, std::string value) {
    made.headers["authorization"] = std::move(value);
    return made;
  };
  const auto key = first->url.substr(first->url.rfind('/'));
  const std::vector<Case> cases = {
      {withPath(request(*first, "{}"), "/nope"), 404, R"({"error":"unknown path"})"},
      {withPath(request(*first, "{}"), key + "?x=1"), 404, R"({"error":"unknown path"})"},
      {withPath(request(*first, R"({"id":1,"method":"ping"})"), key + "/more/parts"), 200,
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {withToken(request(*first, "{}"), "Bearer " + second->token), 401, R"({"error":"no key"})"},
      {withToken(request(*first, "{}"), "bearer " + first->token), 401, R"({"error":"no key"})"},
      {withToken(request(*first, "{}"), "Bearer " + first->token + "0"), 401, R"({"error":"no key"})"},
      {request(*first, "{}", "GET"), 405, R"({"error":"POST only"})"},
      {request(*first, ""), 400, R"({"error":"not JSON"})"},
      {request(*first, "[1]"), 400, R"({"error":"not JSON"})"},
      {request(*first, R"({"method":"tools/call","params":{"name":"approve"}})"), 202, ""},
      {request(*first, R"({"id":3,"method":"notifications/initialized"})"), 202, ""},
      {request(*first, R"({"id":7,"method":"server/discover"})"), 200,
       R"({"error":{"code":-32601,"message":"method not supported: server/discover"},"id":7,"jsonrpc":"2.0"})"},
      {request(*first, R"({"id":"s"})"), 200,
       R"({"error":{"code":-32601,"message":"method not supported: "},"id":"s","jsonrpc":"2.0"})"},
      {request(*first, R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"), 200,
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"quorvantel","version":"1.0"}}})"},
      {request(*first, R"({"id":1,"method":"initialize","params":{"protocolVersion":3}})"), 200,
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"quorvantel","version":"1.0"}}})"},
      {request(*first, R"({"id":null,"method":"tools/call","params":{"name":"other"}})"), 200,
       R"({"id":null,"jsonrpc":"2.0","result":{"content":[{"text":"no such tool","type":"text"}],"isError":true}})"},
      {request(*first, R"({"id":2,"method":"tools/call","params":{"name":"approve"}})"), 200,
       R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"reply to {}","type":"text"}],"isError":false}})"},
  };
  for (const auto& each : cases) {
    const auto response = await(bridge->respond(each.request));
    EXPECT_EQ(response, (PermissionBridge::Response{each.status, each.body})) << each.request.body.asText();
  }
  EXPECT_EQ(questions, std::vector<std::string>{"{}"});

  const auto listed = await(bridge->respond(request(*first, R"({"id":1,"method":"tools/list"})")));
  EXPECT_EQ(json::parse(listed.body)["result"]["tools"][0]["name"], "approve");
}

// A raw client socket on the bridge's port.
class RawClient {
 public:
  explicit RawClient(const std::string& url) {
    const auto port = std::stoi(url.substr(url.rfind(':') + 1));
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval limit{10, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawClient() { ::close(descriptor_); }
  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    ASSERT_EQ(::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `responses` responses arrived whole or the peer closed; gives what came.
  std::string receive(int responses) {
    std::string seen;
    while (count(seen) < responses) {
      char chunk[4096];
      const auto got = ::recv(descriptor_, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      seen.append(chunk, static_cast<std::size_t>(got));
    }
    return seen;
  }
  // Whether the bridge closed the connection (end of stream, not a time-out).
  bool closedByPeer() {
    char byte;
    return ::recv(descriptor_, &byte, 1, 0) == 0;
  }

 private:
  static int count(const std::string& seen) {
    int whole = 0;
    for (std::size_t at = 0; (at = seen.find("HTTP/1.1 ", at)) != std::string::npos; ++at) ++whole;
    return whole;
  }
  int descriptor_ = -1;
  bool connected_ = false;
};

TEST_F(PermissionBridgeTest, ServesSessionsOnOnePortOverRawSockets) {
  const auto firstSession = domain::AISessionID{qv::Uuid::random()};
  const auto secondSession = domain::AISessionID{qv::Uuid::random()};
  const auto first = bridge->registerSession(firstSession, answering());
  const auto second = bridge->registerSession(secondSession, answering());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->url, second->url);
  EXPECT_EQ(first->url.substr(0, first->url.rfind('/')), second->url.substr(0, second->url.rfind('/')));
  EXPECT_EQ(first->permissionTool, "mcp__quorvantel__approve");
  EXPECT_EQ(first->token.size(), 48u);

  // The configuration: owner-only, in an owner-only folder, naming the session's URL and token.
  struct stat status {};
  ASSERT_EQ(::stat(first->configuration.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(bridge->directory().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::posix::readWholeFile(first->configuration).value(),
            PermissionBridge::configurationText(first->url, first->token));
  const auto configuration = PermissionBridge::configurationText("http://127.0.0.1:1/k", "t");
  // Compact, keys sorted.
  EXPECT_EQ(json::parse(configuration).dump(), configuration);
  EXPECT_EQ(
      json::parse(configuration),
      json::parse(R"({"mcpServers":{"quorvantel":{"headers":{"Authorization":"Bearer t"},"type":"http",)"
                  R"("url":"http://127.0.0.1:1/k"}}})"));

  const auto path = first->url.substr(first->url.rfind('/'));
  {
    // Two requests in one write, then one whose header block comes in two writes.
    RawClient client(first->url);
    ASSERT_TRUE(client.connected());
    client.send(post(path, first->token, R"({"id":1,"method":"ping"})") +
                post(path, first->token, R"({"id":2,"method":"ping"})"));
    const auto both = client.receive(2);
    EXPECT_NE(both.find(R"({"id":1,"jsonrpc":"2.0","result":{}})"), std::string::npos) << both;
    EXPECT_NE(both.find(R"({"id":2,"jsonrpc":"2.0","result":{}})"), std::string::npos) << both;
    const auto split = post(path, first->token, R"({"id":3,"method":"ping"})", "Connection: Close\r\n");
    client.send(split.substr(0, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.send(split.substr(20));
    EXPECT_NE(client.receive(1).find(R"("id":3)"), std::string::npos);
    EXPECT_TRUE(client.closedByPeer());
  }
  const std::vector<std::string> badFraming = {
      "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "ONEWORD\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", std::string(16384, 'h')};
  for (const auto& bad : badFraming) {
    RawClient client(second->url);
    client.send(bad);
    EXPECT_EQ(client.receive(1), "") << bad.substr(0, 40);
    EXPECT_TRUE(client.closedByPeer());
  }

  bridge->unregisterSession(firstSession);
  EXPECT_FALSE(fs::exists(first->configuration));
  EXPECT_TRUE(bridge->isListening());
  {
    RawClient client(second->url);
    client.send(
        post(second->url.substr(second->url.rfind('/')), second->token, R"({"id":9,"method":"ping"})"));
    EXPECT_NE(client.receive(1).find("200 OK"), std::string::npos);
  }
  bridge->unregisterSession(domain::AISessionID{qv::Uuid::random()});
  EXPECT_EQ(bridge->registrationCount(), 1u);
  bridge->unregisterSession(secondSession);
  EXPECT_FALSE(bridge->isListening());
  EXPECT_FALSE(fs::exists(bridge->directory()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(RawClient(second->url).connected());

  // Listening again on a fresh port, with the folder made anew.
  const auto again = bridge->registerSession(firstSession, answering());
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::exists(again->configuration));
  bridge->unregisterSession(firstSession);
}

TEST_F(PermissionBridgeTest, AConfigurationThatCannotBeWrittenFailsTheRegistration) {
  const auto blocker = temporary.path() / "file";
  std::ofstream(blocker) << "x";
  auto blocked =
      PermissionBridge::make(threads.context().get_executor(), blocker / "permissions", temporary.path());
  EXPECT_FALSE(blocked->registerSession(domain::AISessionID{qv::Uuid::random()}, answering()));
  EXPECT_EQ(blocked->registrationCount(), 0u);
  EXPECT_FALSE(blocked->isListening());

  // A folder others may enter is not trusted with the token.
  const auto open = temporary.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  auto shared = PermissionBridge::make(threads.context().get_executor(), open, temporary.path());
  EXPECT_FALSE(shared->registerSession(domain::AISessionID{qv::Uuid::random()}, answering()));
}

}  // namespace
}  // namespace qv::ai
