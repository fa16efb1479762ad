// The scripted MySQL peer of the session tests and the packets it answers with.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "DatabaseService/mysql/MySQLSession.h"
#include "DatabaseService/servers/ServerTransport.h"
#include "support/ServerProcesses.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
namespace Value = domain::DatabaseValueCase;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline void append(qv::Bytes& out, const qv::Bytes& more) {
  out.data.insert(out.data.end(), more.data.begin(), more.data.end());
}

inline qv::Bytes lengthEncoded(std::string_view text) {
  qv::Bytes out;
  MySQLPayload::appendLengthEncodedInteger(text.size(), out);
  out.data.insert(out.data.end(), text.begin(), text.end());
  return out;
}

inline qv::Bytes columnDefinition(std::string_view name, std::uint8_t type) {
  qv::Bytes out;
  for (std::string_view field : {"def", "s", "t", "t"}) append(out, lengthEncoded(field));
  append(out, lengthEncoded(name));
  append(out, lengthEncoded(name));
  out.data.insert(out.data.end(), {0x0C, 45, 0, 0, 1, 0, 0, type, 0, 0, 0, 0, 0});
  return out;
}

// The packets of a result set of one VARCHAR column "v" with the given rows, sequence ids from 1.
inline qv::Bytes resultSet(const std::vector<qv::Bytes>& rows, std::optional<qv::Bytes> ending = std::nullopt) {
  std::vector<qv::Bytes> payloads{qv::Bytes{1}, columnDefinition("v", 253), qv::Bytes{0xFE, 0, 0, 2, 0}};
  payloads.insert(payloads.end(), rows.begin(), rows.end());
  payloads.push_back(ending.value_or(qv::Bytes{0xFE, 0, 0, 2, 0}));
  qv::Bytes out;
  std::uint8_t sequence = 1;
  for (const auto& payload : payloads) append(out, MySQLPacketBuffer::frame(payload.span(), sequence++));
  return out;
}

inline std::vector<qv::Bytes> textRows(int count, std::size_t size = 3) {
  std::vector<qv::Bytes> rows;
  for (int index = 0; index < count; ++index) rows.push_back(lengthEncoded(std::string(size, 'a' + index % 26)));
  return rows;
}

// Accepts one connection, answers the first packet it reads with the script, and keeps what it reads
// until the client closes.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(qv::Bytes script) {
    listener_ = testing::listenOnLoopback(port_);
    received_ = std::async(std::launch::async, [this, script = std::move(script)] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      std::vector<std::uint8_t> all;
      std::uint8_t chunk[4096];
      bool answered = false;
      for (;;) {
        const auto got = ::recv(peer, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        all.insert(all.end(), chunk, chunk + got);
        if (!answered) {
          answered = true;
          (void)::send(peer, script.data.data(), script.data.size(), MSG_NOSIGNAL);
        }
      }
      ::close(peer);
      return all;
    });
  }
  ~ScriptedPeer() { ::close(listener_); }

  std::unique_ptr<MySQLSession> connect(std::string version = "8.0.36") {
    const ServerEndpoint endpoint{"127.0.0.1", port_, domain::DatabaseEncryption::none, {}};
    auto transport = ServerTransport::connect(endpoint, TLSPrelude::postgres, Clock::now() + 20s);
    EXPECT_TRUE(transport);
    MySQLHandshake handshake;
    handshake.serverVersion = std::move(version);
    return std::make_unique<MySQLSession>(endpoint, std::move(*transport), MySQLPacketBuffer{}, handshake);
  }
  // Everything the client sent, once it closed.
  std::vector<std::uint8_t> received() { return received_.get(); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::future<std::vector<std::uint8_t>> received_;
};

inline MySQLSession::Result<MySQLResult> runScript(const qv::Bytes& script, const PostgresRowIntake& intake) {
  ScriptedPeer peer(script);
  auto session = peer.connect();
  return session->run("SELECT v FROM t", intake, Clock::now() + 20s);
}

}  // namespace
}  // namespace qv::databases
