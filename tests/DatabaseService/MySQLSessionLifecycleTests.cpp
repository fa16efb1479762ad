// MySQL sessions against a scripted peer on loopback: broken sessions, stops, goodbyes and the session
// settings.
#include "MySQLScriptedPeer.h"

namespace qv::databases {
namespace {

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
