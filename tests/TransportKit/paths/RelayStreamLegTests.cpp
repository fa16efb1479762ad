// Relay stream legs against scripted TCP entries on loopback: the staggered race, every answer case,
// framing of sends, datagrams that came with the answer, and the bound on undelivered datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include "TransportKit/paths/RelayStreamAdapter.h"
#include "TransportKit/paths/RelayStreamLeg.h"
#include "TransportKit/paths/RelayTestSupport.h"
#include "platform/posix/UniqueFd.h"
#include "support/QuicLoopback.h"
#include "support/PlainSockets.h"

namespace qv::transport {
namespace {

using namespace std::chrono_literals;
using platform::posix::UniqueFd;
namespace stream_failure = relay_stream_failure;
using testing::token;

RelayToken otherToken() {
  return *RelayToken::make(qv::Bytes(std::vector<std::uint8_t>(16, 0x11)));
}

std::vector<std::uint8_t> framed(const qv::Bytes& datagram) {
  return RelayFraming::frame(datagram)->data;
}

std::vector<std::uint8_t> answer(RelayBindCode code, const RelayToken& bound = token()) {
  return framed(RelayFraming::encode(relay_packet::BindResult{bound, code}));
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> first,
                                    const std::vector<std::uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

using test::readExactly;
using test::writeAll;

UniqueFd listening(int backlog, std::uint16_t& port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(socket.get(), backlog);
  socklen_t length = sizeof address;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return socket;
}

// A port where nothing listens: connecting is refused at once.
std::uint16_t refusingPort() {
  std::uint16_t port = 0;
  listening(1, port);
  return port;
}

// Accepts one connection, reads the framed bind packet, then runs `script` on the connection.
class ScriptedEntry {
 public:
  using Script = std::function<void(int connection)>;
  explicit ScriptedEntry(Script script) : socket_(listening(4, port_)) {
    thread_ = std::thread([this, script = std::move(script)] {
      UniqueFd connection(::accept(socket_.get(), nullptr, nullptr));
      if (!connection) return;
      std::uint8_t bind[2 + RelayFraming::packetLength];
      if (!readExactly(connection.get(), bind, sizeof bind)) return;
      bound_ = qv::Bytes(std::span(bind + 2, RelayFraming::packetLength));
      script(connection.get());
    });
  }
  ~ScriptedEntry() {
    ::shutdown(socket_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // Once the script ended.
  const qv::Bytes& bound() const { return bound_; }
  void join() { thread_.join(); }

 private:
  std::uint16_t port_ = 0;
  UniqueFd socket_;
  qv::Bytes bound_;
  std::thread thread_;
};

// Holds the connection until the leg closes it.
void holdUntilClosed(int connection) {
  std::uint8_t sink[4096];
  while (::recv(connection, sink, sizeof sink, 0) > 0) {
  }
}

class RelayStreamLegTest : public ::testing::Test {
 protected:
  RelayStreamResult connect(std::vector<RelayAddress> entries, std::chrono::nanoseconds stagger = 250ms,
                            std::chrono::nanoseconds deadline = 4s) {
    return background_.await(
        RelayStreamLeg::connect(background_.executor(), std::move(entries), token(), stagger, deadline));
  }
  std::optional<qv::Bytes> next(concurrency::AsyncStream<qv::Bytes>& stream) {
    return background_.await(stream.next());
  }

  qv::testing::BackgroundContext background_;
};

TEST_F(RelayStreamLegTest, NoUsableEntryTriesNothing) {
  EXPECT_EQ(connect({}), RelayStreamResult(std::unexpected(stream_failure::MalformedEntry{})));
  EXPECT_EQ(connect({{"127.0.0.1", 0}, {"", 4000}}),
            RelayStreamResult(std::unexpected(stream_failure::MalformedEntry{})));
}

TEST_F(RelayStreamLegTest, TheRaceTakesTheFirstReadyEntry) {
  // The silent entry's backlog is full: the kernel drops further connection attempts without an answer.
  std::uint16_t silentPort = 0;
  const auto silent = listening(0, silentPort);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(silentPort);
  std::vector<UniqueFd> fillers;
  for (int index = 0; index < 2; ++index) {
    fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ScriptedEntry accepting([](int connection) {
    writeAll(connection, answer(RelayBindCode::accepted));
    holdUntilClosed(connection);
  });
  auto leg =
      connect({{"127.0.0.1", refusingPort()}, {"127.0.0.1", silentPort}, {"127.0.0.1", accepting.port()}});
  ASSERT_TRUE(leg);
  EXPECT_EQ((*leg)->entry(), (RelayAddress{"127.0.0.1", accepting.port()}));
  EXPECT_EQ((*leg)->route(), (LinkRoute{LinkRoute::Carrier::stream, AddressFamily::ipv4}));
  (*leg)->close();
  accepting.join();
  EXPECT_EQ(accepting.bound(), RelayFraming::encode(relay_packet::Bind{token()}));

  // Every entry refusing: unreachable once the last has failed; a silent entry alone: the deadline.
  EXPECT_EQ(connect({{"127.0.0.1", refusingPort()}, {"127.0.0.1", refusingPort()}}, 10ms),
            RelayStreamResult(std::unexpected(stream_failure::Unreachable{})));
  EXPECT_EQ(connect({{"127.0.0.1", silentPort}}, 250ms, 300ms),
            RelayStreamResult(std::unexpected(stream_failure::TimedOut{})));
}

TEST_F(RelayStreamLegTest, AnswersOtherThanAcceptance) {
  const auto occupied = answer(RelayBindCode::occupied);
  // Every case but the last ends on what the entry sends: a deadline far off keeps a loaded machine from
  // turning them into timeouts.
  constexpr auto settles = 60s;
  struct Case {
    const char* name;
    ScriptedEntry::Script script;
    std::chrono::nanoseconds deadline;
    RelayStreamFailure failure;
  };
  const Case cases[] = {
      {"occupied", [&](int connection) { writeAll(connection, occupied), holdUntilClosed(connection); }, settles,
       stream_failure::Refused{RelayBindCode::occupied}},
      {"half an answer, then the end",
       [&](int connection) {
         writeAll(connection, std::vector<std::uint8_t>(occupied.begin(), occupied.begin() + 13));
       },
       settles, stream_failure::ClosedBeforeAnswer{}},
      {"a data frame first",
       [](int connection) {
         writeAll(connection, framed(qv::Bytes{1, 2, 3}) + answer(RelayBindCode::accepted));
         holdUntilClosed(connection);
       },
       settles, stream_failure::ClosedBeforeAnswer{}},
      {"an answer for another token",
       [](int connection) {
         writeAll(connection, answer(RelayBindCode::accepted, otherToken()));
         holdUntilClosed(connection);
       },
       settles, stream_failure::ClosedBeforeAnswer{}},
      {"no answer", holdUntilClosed, 300ms, stream_failure::TimedOut{}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    ScriptedEntry entry(each.script);
    EXPECT_EQ(connect({{"127.0.0.1", entry.port()}}, 250ms, each.deadline),
              RelayStreamResult(std::unexpected(each.failure)));
  }
}

TEST_F(RelayStreamLegTest, DatagramsBothWays) {
  std::vector<std::uint8_t> received;
  std::promise<void> rest;
  auto restSent = rest.get_future();
  ScriptedEntry entry([&](int connection) {
    const auto third = framed(qv::Bytes{3, 3, 3});
    // The answer, two datagrams and half of a third in one write; a repeated answer and one for another
    // token later.
    writeAll(connection, answer(RelayBindCode::accepted) + framed(qv::Bytes{1}) + framed(qv::Bytes{2, 2}) +
                             std::vector<std::uint8_t>(third.begin(), third.begin() + 3));
    restSent.wait();
    writeAll(connection, std::vector<std::uint8_t>(third.begin() + 3, third.end()) +
                             answer(RelayBindCode::accepted) + answer(RelayBindCode::accepted, otherToken()));
    std::uint8_t buffer[4096];
    // The two sends, then the node ends the stream.
    while (received.size() < 1504) {
      const auto got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received.insert(received.end(), buffer, buffer + got);
    }
  });
  auto connected = connect({{"127.0.0.1", entry.port()}});
  ASSERT_TRUE(connected);
  auto leg = *connected;
  auto datagrams = leg->datagrams();
  EXPECT_EQ(next(datagrams), (qv::Bytes{1}));
  EXPECT_EQ(next(datagrams), (qv::Bytes{2, 2}));
  rest.set_value();
  EXPECT_EQ(next(datagrams), (qv::Bytes{3, 3, 3}));
  EXPECT_EQ(next(datagrams),
            RelayFraming::encode(relay_packet::BindResult{otherToken(), RelayBindCode::accepted}));

  const qv::Bytes largest(std::vector<std::uint8_t>(1500, 0xAB));
  EXPECT_TRUE(leg->send(largest));
  EXPECT_FALSE(leg->send(qv::Bytes(std::vector<std::uint8_t>(1501, 0xCD))));
  EXPECT_EQ(leg->droppedCount(), 1);
  EXPECT_TRUE(leg->send(qv::Bytes{}));
  EXPECT_EQ(next(datagrams), std::nullopt);
  entry.join();
  const auto expected =
      std::vector<std::uint8_t>{0x05, 0xDC} + largest.data + std::vector<std::uint8_t>{0x00, 0x00};
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(leg->send(qv::Bytes{9}));  // an ended leg still takes small datagrams, and drops them
  leg->close();
}

TEST_F(RelayStreamLegTest, ASlowConsumerKeepsTheNewestDatagrams) {
  constexpr std::uint16_t count = 1100;
  ScriptedEntry entry([](int connection) {
    auto bytes = answer(RelayBindCode::accepted);
    for (std::uint16_t index = 0; index < count; ++index)
      bytes =
          bytes + framed(qv::Bytes{static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)});
    writeAll(connection, bytes);
  });
  auto connected = connect({{"127.0.0.1", entry.port()}});
  ASSERT_TRUE(connected);
  auto datagrams = (*connected)->datagrams();
  entry.join();
  std::vector<std::uint16_t> values;
  while (auto datagram = next(datagrams))
    values.push_back(static_cast<std::uint16_t>((datagram->data[0] << 8) | datagram->data[1]));
  // The stream ended with the node's close; whatever was read before everything arrived aside, the newest
  // are kept and the oldest lost.
  ASSERT_GE(values.size(), 1024u);
  EXPECT_LT(values.size(), std::size_t{count});
  EXPECT_EQ(values.back(), count - 1);
  for (std::size_t index = values.size() - 1024; index + 1 < values.size(); ++index)
    EXPECT_EQ(values[index] + 1, values[index + 1]);
}

// A node that echoes every datagram of the leg back, records them, and ends the stream on "bye".
class EchoingEntry {
 public:
  EchoingEntry()
      : entry_([this](int connection) {
          writeAll(connection, answer(RelayBindCode::accepted));
          while (true) {
            std::uint8_t header[2];
            if (!readExactly(connection, header, 2)) return;
            std::vector<std::uint8_t> datagram(static_cast<std::size_t>((header[0] << 8) | header[1]));
            if (!readExactly(connection, datagram.data(), datagram.size())) return;
            {
              std::lock_guard lock(mutex_);
              received_.emplace_back(datagram.begin(), datagram.end());
            }
            if (std::string(datagram.begin(), datagram.end()) == "bye") return;
            writeAll(connection, framed(qv::Bytes(datagram)));
          }
        }) {}
  std::uint16_t port() const { return entry_.port(); }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> received_;
  ScriptedEntry entry_;
};

// A UDP socket on the loopback address, connected to `port` when it is given.
UniqueFd localSender(std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  timeval limit{20, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return socket;
}

void sendText(int socket, const std::string& text) {
  ::send(socket, text.data(), text.size(), 0);
}

std::string receiveText(int socket) {
  char buffer[2048];
  const auto got = ::recv(socket, buffer, sizeof buffer, 0);
  return got < 0 ? std::string("error") : std::string(buffer, static_cast<std::size_t>(got));
}

TEST_F(RelayStreamLegTest, AnAdapterServesItsFirstLocalSenderOnly) {
  EchoingEntry node;
  auto leg = connect({{"127.0.0.1", node.port()}});
  ASSERT_TRUE(leg);
  auto opened = background_.await(RelayStreamAdapter::open(background_.executor(), *leg));
  ASSERT_TRUE(opened);
  auto adapter = *opened;
  ASSERT_NE(adapter->port(), 0);
  const auto first = localSender(adapter->port());
  const auto second = localSender(adapter->port());
  sendText(first.get(), "one");
  EXPECT_EQ(receiveText(first.get()), "one");
  sendText(second.get(), "two");
  sendText(first.get(), "");
  sendText(first.get(), "three");
  EXPECT_EQ(receiveText(first.get()), "three");
  EXPECT_EQ(node.received(), (std::vector<std::string>{"one", "three"}));

  // The node ends the leg's stream: the adapter closes its port.
  sendText(first.get(), "bye");
  EXPECT_TRUE(test::refusedByClosedPort(first.get()));
  adapter->close();
}

}  // namespace
}  // namespace qv::transport
