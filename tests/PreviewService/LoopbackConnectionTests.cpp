// Loopback connections and the HTTP probe against real servers on 127.0.0.1 and ::1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "../support/Harness.h"
#include "LoopbackServer.h"
#include "PreviewService/HTTPProbe.h"
#include "PreviewService/LoopbackConnection.h"

namespace qv::preview {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

class LoopbackTest : public ::testing::Test {
 protected:
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context_, std::move(operation));
  }
  std::shared_ptr<LoopbackStream> connect(domain::LoopbackPort port) {
    auto stream = run(connector_->connect(port));
    EXPECT_TRUE(stream);
    return stream ? *stream : nullptr;
  }
  // Everything received until the peer ends its side.
  std::string receiveAll(LoopbackStream& stream) {
    std::string text;
    while (true) {
      auto received = run(stream.receive(1024));
      if (!received || !*received) return text;
      text += (*received)->asText();
    }
  }

  asio::io_context context_;
  std::shared_ptr<LoopbackConnecting> connector_ = makeLoopbackConnector(context_.get_executor());
};

TEST_F(LoopbackTest, ConnectsOverIPv4ThenIPv6AndFailsAtOnceWhenNobodyListens) {
  auto greet = [](const char* text) {
    return [text](int connection) { LoopbackServer::write(connection, text); };
  };
  LoopbackServer onlyIPv6("::1", greet("six"));
  auto six = connect(onlyIPv6.port());
  ASSERT_TRUE(six);
  EXPECT_EQ(receiveAll(*six), "six");
  six->close();

  LoopbackServer four("127.0.0.1", greet("four"));
  auto stream = connect(four.port());
  ASSERT_TRUE(stream);
  EXPECT_EQ(receiveAll(*stream), "four");
  stream->close();

  auto closedPort = four.port();
  {
    LoopbackServer briefly("127.0.0.1", greet(""));
    closedPort = briefly.port();
  }
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(connector_->connect(closedPort)), std::unexpected(LoopbackConnectFailure{closedPort}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(LoopbackTest, BytesGoBothWaysAroundAHalfClose) {
  // Echoes until the end of the client's side, then says goodbye.
  LoopbackServer echo("127.0.0.1", [](int connection) {
    auto heard = LoopbackServer::readToEnd(connection);
    LoopbackServer::write(connection, heard + "|bye");
  });
  auto stream = connect(echo.port());
  ASSERT_TRUE(stream);
  EXPECT_TRUE(run(stream->send(qv::Bytes::fromText("abc"))));
  EXPECT_TRUE(run(stream->send(qv::Bytes::fromText("def"))));
  run(stream->finishWriting());
  auto first = run(stream->receive(0));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->asText(), "a") << "a maximum of 0 reads one byte";
  EXPECT_EQ(receiveAll(*stream), "bcdef|bye");
  auto after = run(stream->receive(10));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, std::nullopt) << "the end stays the end";
  stream->close();

  LoopbackServer silent("127.0.0.1", [](int connection) { LoopbackServer::readToEnd(connection); });
  auto waiting = connect(silent.port());
  ASSERT_TRUE(waiting);
  auto pending = concurrency::testing::start(context_, waiting->receive(10));
  context_.restart();
  context_.run_for(20ms);
  waiting->close();
  context_.restart();
  while (!pending->done()) context_.run_one();
  EXPECT_EQ(pending->value(), std::unexpected(LoopbackStreamFailure::cancelled));
}

TEST_F(LoopbackTest, TheProbeMarksHTTPServersAndRemembersByProcessAndPort) {
  auto answer = [](std::vector<std::string> pieces, bool readsFirst = true) {
    return [pieces, readsFirst](int connection) {
      if (readsFirst) {
        char request[19];
        (void)::recv(connection, request, sizeof(request), MSG_WAITALL);
      }
      for (const auto& piece : pieces) {
        LoopbackServer::write(connection, piece);
        std::this_thread::sleep_for(30ms);
      }
    };
  };
  struct Case {
    std::string name;
    LoopbackServer::Serve serve;
    bool speaksHTTP;
  };
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  // Whether every other port had been reached before the silent one's probe gave up: 1 yes, 0 no, -1 not
  // known yet.
  std::atomic<int> probedTogether = -1;
  const auto silentUntilGivenUp = [&servers, &probedTogether](int connection) {
    LoopbackServer::readToEnd(connection);
    probedTogether =
        std::all_of(servers.begin() + 1, servers.end(), [](const auto& server) { return server->accepted() == 1; }) ? 1 : 0;
  };
  const std::vector<Case> cases = {
      {"silent", silentUntilGivenUp, false},
      {"http", answer({"HTTP/1.0 200 OK\r\n\r\n"}), true},
      {"split", answer({"HT", "TP/1.1 404 Not Found\r\n\r\n"}), true},
      {"ssh", answer({"SSH-2.0-OpenSSH_9.2\r\n"}, false), false},
      {"four letters", answer({"HTTP"}), false},
      {"closes", answer({}), false},
  };
  std::vector<domain::PreviewListener> listeners;
  for (const auto& testCase : cases) {
    servers.push_back(std::make_unique<LoopbackServer>("127.0.0.1", testCase.serve));
    listeners.push_back({servers.back()->port(), domain::ListeningScope::loopback, testCase.name,
                         domain::ProcessID(100), std::nullopt});
  }
  auto probe = HTTPProbe::make(context_.get_executor(), connector_, 2s);
  auto marked = run(probe->probe(listeners));
  // The silent server sees the probe's end on a thread of its own.
  for (int wait = 0; wait < 3000 && probedTogether < 0; ++wait) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(probedTogether, 1) << "ports are probed together";
  ASSERT_EQ(marked.size(), cases.size());
  for (std::size_t index = 0; index < cases.size(); ++index) {
    EXPECT_EQ(marked[index].speaksHTTP, cases[index].speaksHTTP) << cases[index].name;
    EXPECT_EQ(marked[index].port, listeners[index].port);
  }

  EXPECT_EQ(run(probe->probe(listeners)), marked);
  for (const auto& server : servers) EXPECT_EQ(server->accepted(), 1) << "remembered, not probed again";
  // A new process on the port, or a port that went away and came back, is probed again.
  auto restarted = listeners[1];
  restarted.pid = domain::ProcessID(101);
  EXPECT_EQ(run(probe->probe({restarted}))[0].speaksHTTP, true);
  EXPECT_TRUE(run(probe->probe({})).empty());
  EXPECT_EQ(run(probe->probe({listeners[1]}))[0].speaksHTTP, true);
  EXPECT_EQ(servers[1]->accepted(), 3);
}

}  // namespace
}  // namespace qv::preview
