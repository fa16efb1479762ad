// MySQL sessions against a scripted peer on loopback: row intake, result shapes, sequence ids, broken
// sessions, goodbyes and the session settings.
#include "DatabaseService/mysql/MySQLSession.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "DatabaseService/servers/ServerTransport.h"
#include "ServerProcesses.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
namespace Value = domain::DatabaseValueCase;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void append(qv::Bytes& out, const qv::Bytes& more) {
  out.data.insert(out.data.end(), more.data.begin(), more.data.end());
}

qv::Bytes lengthEncoded(std::string_view text) {
  qv::Bytes out;
  MySQLPayload::appendLengthEncodedInteger(text.size(), out);
  out.data.insert(out.data.end(), text.begin(), text.end());
  return out;
}

qv::Bytes columnDefinition(std::string_view name, std::uint8_t type) {
  qv::Bytes out;
  for (std::string_view field : {"def", "s", "t", "t"}) append(out, lengthEncoded(field));
  append(out, lengthEncoded(name));
  append(out, lengthEncoded(name));
  out.data.insert(out.data.end(), {0x0C, 45, 0, 0, 1, 0, 0, type, 0, 0, 0, 0, 0});
  return out;
}

// The packets of a result set of one VARCHAR column "v" with the given rows, sequence ids from 1.
qv::Bytes resultSet(const std::vector<qv::Bytes>& rows, std::optional<qv::Bytes> ending = std::nullopt) {
  std::vector<qv::Bytes> payloads{qv::Bytes{1}, columnDefinition("v", 253), qv::Bytes{0xFE, 0, 0, 2, 0}};
  payloads.insert(payloads.end(), rows.begin(), rows.end());
  payloads.push_back(ending.value_or(qv::Bytes{0xFE, 0, 0, 2, 0}));
  qv::Bytes out;
  std::uint8_t sequence = 1;
  for (const auto& payload : payloads) append(out, MySQLPacketBuffer::frame(payload.span(), sequence++));
  return out;
}

std::vector<qv::Bytes> textRows(int count, std::size_t size = 3) {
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

MySQLSession::Result<MySQLResult> runScript(const qv::Bytes& script, const PostgresRowIntake& intake) {
  ScriptedPeer peer(script);
  auto session = peer.connect();
  return session->run("SELECT v FROM t", intake, Clock::now() + 20s);
}

TEST(MySQLSessionTest, RowsAreSkippedKeptAndDroppedByTheIntake) {
  PostgresRowIntake oneOfThree;
  oneOfThree.skip = 1;
  oneOfThree.keep = 1;
  auto result = runScript(resultSet(textRows(3)), oneOfThree);
  ASSERT_TRUE(result) << ::testing::PrintToString(result.error());
  EXPECT_EQ(result->skipped, 1);
  EXPECT_EQ(result->rows, (std::vector<std::vector<domain::DatabaseValue>>{{Value::text{"bbb", std::nullopt}}}));
  EXPECT_EQ(result->droppedRows, 1);
  EXPECT_FALSE(result->stoppedByBytes);
  EXPECT_EQ(result->columns.at(0).name, "v");

  PostgresRowIntake budget;
  budget.byteBudget = 10;
  result = runScript(resultSet(textRows(4, 100)), budget);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rows.size(), 1u);
  EXPECT_TRUE(result->stoppedByBytes);
  EXPECT_EQ(result->droppedRows, 3);

  PostgresRowIntake none;
  none.keep = 0;
  none.drainBytes = PostgresRowIntake::unbounded;
  std::vector<qv::Bytes> undecodable(5, qv::Bytes{0xFD});
  result = runScript(resultSet(undecodable), none);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->droppedRows, 5);
  EXPECT_TRUE(result->rows.empty());
}

TEST(MySQLSessionTest, ResultShapesAndCells) {
  auto wrapped = runScript(resultSet(textRows(300)), {});
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->rows.size(), 300u);

  const auto failure = qv::Bytes{0xFF, 0xD0, 0x0B, '#', 'H', 'Y', '0', '0', '0', 'x'};
  const auto failedMidway = runScript(resultSet(textRows(10), failure), {});
  ASSERT_TRUE(failedMidway);
  EXPECT_EQ(failedMidway->rows.size(), 10u);
  EXPECT_EQ(failedMidway->error, (MySQLServerError{3024, "HY000", "x"}));

  // A payload of nine bytes or more that starts with 0xFE is a row (here an 8-byte length), not the end.
  const qv::Bytes eightByteLength{0xFE, 1, 0, 0, 0, 0, 0, 0, 0, 'x'};
  const auto cells = runScript(resultSet({qv::Bytes{0xFB}, lengthEncoded(""), eightByteLength}), {});
  ASSERT_TRUE(cells);
  EXPECT_EQ(cells->rows, (std::vector<std::vector<domain::DatabaseValue>>{
                             {Value::null{}}, {Value::text{"", std::nullopt}}, {Value::text{"x", std::nullopt}}}));

  const auto ok = runScript(MySQLPacketBuffer::frame(qv::Bytes{0, 3, 9, 2, 0, 0, 0}.span(), 1), {});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ok, (MySQLOK{3, 9}));
  EXPECT_TRUE(ok->columns.empty());
}

TEST(MySQLSessionTest, LosingStepBreaksTheSession) {
  const struct {
    qv::Bytes script;
    domain::DatabaseError failure;
  } cases[] = {
      {MySQLPacketBuffer::frame(qv::Bytes{0xFB, 'f'}.span(), 1), Case::rejected{domain::DatabaseRejection::otherFile}},
      {MySQLPacketBuffer::frame(qv::Bytes{0xFC, 0, 0x10}.span(), 1), Case::connectionFailed{"malformed result"}},
      {resultSet({qv::Bytes{9, 'a'}}), Case::connectionFailed{"malformed row"}},
      {qv::Bytes{0xFF, 0xFF, 0xFF, 1}, Case::rowTooLarge{16'777'216}},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(c.script);
    auto session = peer.connect();
    EXPECT_EQ(session->run("SELECT 1", {}, Clock::now() + 20s).error(), c.failure);
    EXPECT_TRUE(session->isBroken());
    EXPECT_EQ(session->run("SELECT 1", {}, Clock::now() + 20s).error(),
              domain::DatabaseError(Case::connectionFailed{"the session is closed"}));
  }

  PostgresRowIntake small;
  small.keep = 1;
  small.drainBytes = 10;
  ScriptedPeer peer(resultSet(textRows(20)));
  auto session = peer.connect();
  const auto drained = session->run("SELECT v FROM t", small, Clock::now() + 20s);
  ASSERT_TRUE(drained);
  EXPECT_EQ(drained->rows.size(), 1u);
  EXPECT_EQ(session->run("SELECT 1", {}, Clock::now() + 20s).error(),
            domain::DatabaseError(Case::connectionFailed{"the session is closed"}));
}

TEST(MySQLSessionTest, AStopInterruptsAndAGoodbyeIsSentOnce) {
  ScriptedPeer silent(qv::Bytes{});
  auto waiting = silent.connect();
  std::stop_source stop;
  auto running = std::async(std::launch::async, [&] {
    return waiting->run("SELECT SLEEP(60)", {}, Clock::now() + 60s, stop.get_token());
  });
  stop.request_stop();
  EXPECT_EQ(running.get().error(), domain::DatabaseError(Case::failed{"interrupted"}));
  EXPECT_TRUE(waiting->isBroken());

  ScriptedPeer peer(MySQLPacketBuffer::frame(qv::Bytes{0, 0, 0, 2, 0, 0, 0}.span(), 1));
  auto session = peer.connect();
  ASSERT_TRUE(session->run("DO 1", {}, Clock::now() + 20s));
  session->close();
  session->close();
  const auto sent = peer.received();
  const std::vector<std::uint8_t> query{5, 0, 0, 0, 0x03, 'D', 'O', ' ', '1'};
  std::vector<std::uint8_t> expected = query;
  expected.insert(expected.end(), {1, 0, 0, 0, 0x01});
  EXPECT_EQ(sent, expected);
}

TEST(MySQLSessionTest, SettingsFollowTheStatementTimeAndTheServer) {
  const struct {
    std::chrono::nanoseconds time;
    std::string mysql, mariaDB;
  } cases[] = {
      {5s, "max_execution_time = 5000, SESSION lock_wait_timeout = 5, SESSION innodb_lock_wait_timeout = 5",
       "max_statement_time = 5.000, SESSION lock_wait_timeout = 5, SESSION innodb_lock_wait_timeout = 5"},
      {1500ms, "max_execution_time = 1500, SESSION lock_wait_timeout = 2, SESSION innodb_lock_wait_timeout = 2",
       "max_statement_time = 1.500, SESSION lock_wait_timeout = 2, SESSION innodb_lock_wait_timeout = 2"},
      {500us, "max_execution_time = 1, SESSION lock_wait_timeout = 1, SESSION innodb_lock_wait_timeout = 1",
       "max_statement_time = 0.001, SESSION lock_wait_timeout = 1, SESSION innodb_lock_wait_timeout = 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MySQLSession::settingsStatement(c.time, false),
              "SET SESSION transaction_read_only = ON, SESSION " + c.mysql);
    EXPECT_EQ(MySQLSession::settingsStatement(c.time, true), "SET SESSION tx_read_only = 1, SESSION " + c.mariaDB);
  }
  const auto refusal = qv::Bytes{0xFF, 0xA9, 0x04, '#', 'H', 'Y', '0', '0', '0', 'n', 'o'};
  ScriptedPeer peer(MySQLPacketBuffer::frame(refusal.span(), 1));
  auto session = peer.connect("10.11.6-MariaDB-0+deb12u1");
  EXPECT_TRUE(session->handshake().isMariaDB());
  EXPECT_EQ(session->configure(5s, Clock::now() + 20s).error(), domain::DatabaseError(Case::connectionFailed{"no"}));
  EXPECT_FALSE(session->isBroken());
}

}  // namespace
}  // namespace qv::databases
