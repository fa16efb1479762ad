// PostgreSQL sessions against a real server: sign-in methods, row intake and value decoding, deadlines,
// stops and refused copies.
#include "DatabaseService/postgres/PostgresSession.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "DatabaseService/servers/DatabaseConnectionEntry.h"
#include "DatabaseService/servers/ServerTransport.h"
#include "support/PostgresServer.h"
#include "support/Expected.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PostgresSessionTest, StartupParametersFollowTheStatementTime) {
  const struct {
    std::chrono::milliseconds statementTime;
    std::string statement, idle;
  } cases[] = {{5000ms, "5000", "20000"}, {200ms, "200", "1000"}, {0ms, "1", "1000"}};
  for (const auto& c : cases) {
    const auto parameters = PostgresSession::startupParameters(c.statementTime);
    ASSERT_EQ(parameters.size(), 8u);
    EXPECT_EQ(parameters[4], (std::pair<std::string, std::string>{"default_transaction_read_only", "on"}));
    EXPECT_EQ(parameters[5].second, c.statement);
    EXPECT_EQ(parameters[6].second, c.statement);
    EXPECT_EQ(parameters[7],
              (std::pair<std::string, std::string>{"idle_in_transaction_session_timeout", c.idle}));
  }
}

TEST(PostgresSessionTest, PortsOutsideTheRangeAreRefusedBeforeConnecting) {
  for (const std::int64_t port : {0, -1, 65'536}) {
    const auto transport = ServerTransport::connect({"127.0.0.1", port, domain::DatabaseEncryption::none, {}},
                                                    TLSPrelude::postgres, Clock::now() + 1s);
    EXPECT_EQ(transport.error(),
              domain::DatabaseError(Case::connectionFailed{fmt::format("port {} is out of range", port)}));
  }
}

TEST(PostgresSessionTest, ValuesDecodeByTheirType) {
  const auto raw = [](std::string_view text) { return std::optional<qv::Bytes>(qv::Bytes::fromText(text)); };
  PostgresRowIntake intake;
  intake.blobPrefix = 2;
  intake.textLimit = 3;
  using V = domain::DatabaseValue;
  namespace Value = domain::DatabaseValueCase;
  const struct {
    std::optional<qv::Bytes> raw;
    std::uint32_t type;
    V value;
  } cases[] = {
      {std::nullopt, 23, Value::null{}},
      {raw("-42"), 20, Value::integer{-42}},
      {raw("4x"), 23, Value::text{"4x", std::nullopt}},
      {raw("t"), 16, Value::text{"true", std::nullopt}},
      {raw("true"), 16, Value::text{"tru", 4}},
      {raw("\\xdeadbeef"), 17, Value::blob{qv::Bytes{0xDE, 0xAD}, 4}},
      {raw("\\xdea"), 17, Value::text{"\\xd", 5}},
      {raw("NaN"), 701, Value::text{"NaN", std::nullopt}},
      {raw("-Infinity"), 701, Value::real{-HUGE_VAL}},
      {raw("1.5"), 700, Value::real{1.5}},
      {raw("abcdef"), 700, Value::text{"abcdef", std::nullopt}},
      {raw("ab\xC3\xA9"), 25, Value::text{"ab", 4}},
      {raw("ab"), 0, Value::text{"ab", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodePostgresValue(c.raw, c.type, intake), c.value) << c.type;
  intake.textLimit = 0;
  EXPECT_EQ(decodePostgresValue(raw("abc"), 25, intake), V(Value::text{"", 3}));
}

TEST(PostgresSessionTest, RowCellsAreReadInPlaceAndTruncatedRowsRefused) {
  using namespace std::string_view_literals;
  const auto body = [](std::string_view text) { return qv::Bytes::fromText(text); };
  std::vector<std::optional<std::span<const std::uint8_t>>> cells;
  const auto whole = body("\0\3\0\0\0\2ab\xff\xff\xff\xff\0\0\0\0trailing"sv);
  ASSERT_TRUE(postgresRowCells(whole.span(), cells));
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(qv::Bytes(*cells[0]), body("ab"));
  EXPECT_FALSE(cells[1]);
  EXPECT_TRUE(cells[2] && cells[2]->empty());
  EXPECT_EQ(cells[0]->data(), whole.span().data() + 6);
  for (const auto broken : {""sv, "\0"sv, "\xff\xff"sv, "\0\1\0\0"sv, "\0\1\0\0\0\3ab"sv, "\0\2\0\0\0\0"sv})
    EXPECT_FALSE(postgresRowCells(body(broken).span(), cells)) << ::testing::PrintToString(body(broken));
  ASSERT_TRUE(postgresRowCells(body("\0\0"sv).span(), cells));
  EXPECT_TRUE(cells.empty());
}

class PostgresServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = testing::PostgresServer::start(whyNot_).release();
    if (server_ != nullptr)
      server_->psql(
          "CREATE TABLE numbers AS SELECT n FROM generate_series(1, 20) n; GRANT SELECT ON numbers TO "
          "PUBLIC;",
          "app");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << whyNot_;
  }

  static std::expected<std::unique_ptr<PostgresSession>, domain::DatabaseError> open(
      const std::string& user, std::optional<std::string> password, std::string host = "127.0.0.1",
      std::string database = "app", domain::DatabaseEncryption encryption = domain::DatabaseEncryption::none,
      std::vector<qv::Bytes> roots = {}) {
    const ServerEndpoint endpoint{host, server_->port(), encryption, std::move(roots)};
    const auto deadline = Clock::now() + 10s;
    auto transport = ServerTransport::connect(endpoint, TLSPrelude::postgres, deadline);
    if (!transport) return std::unexpected(transport.error());
    auto session = std::make_unique<PostgresSession>(endpoint, std::move(*transport));
    std::optional<qv::SecretBytes> secret;
    if (password) secret = qv::SecretBytes::fromText(*password);
    auto started = session->start(user, database, secret ? &*secret : nullptr,
                                  PostgresSession::startupParameters(5s), deadline);
    if (!started) return std::unexpected(started.error());
    return session;
  }

  static std::vector<PostgresSegment> query(PostgresSession& session, const std::string& sql,
                                            std::map<int, PostgresRowIntake> intakes = {},
                                            Clock::duration limit = 10s) {
    std::vector<PostgresSegment> segments(1);
    const auto result =
        session.simpleQuery(PostgresFrontend::query(sql).span(), 1, segments, intakes, Clock::now() + limit);
    EXPECT_TRUE(result) << sql;
    return segments;
  }

  static inline testing::PostgresServer* server_ = nullptr;
  static inline std::string whyNot_;
};

TEST_F(PostgresServerTest, SignsInWithEveryMethodAndRefusesWhatItMust) {
  const auto authentication = [](std::string text) {
    return domain::DatabaseError(Case::authenticationFailed{text});
  };
  const struct {
    std::string user;
    std::optional<std::string> password;
    std::string host;
    std::string database;
    std::optional<domain::DatabaseError> failure;
  } cases[] = {
      {"scram_user", "scram_user-pw", "127.0.0.1", "app", std::nullopt},
      {"md5_user", "md5_user-pw", "127.0.0.1", "app", std::nullopt},
      {"clear_user", "clear_user-pw", "127.0.0.1", "app", std::nullopt},
      {"trust_user", std::nullopt, "127.0.0.1", "app", std::nullopt},
      {"scram_user", "wrong", "127.0.0.1", "app",
       authentication("password authentication failed for user \"scram_user\"")},
      {"md5_user", "wrong", "127.0.0.1", "app",
       authentication("password authentication failed for user \"md5_user\"")},
      {"scram_user", std::nullopt, "127.0.0.1", "app",
       authentication("no password is saved for this connection on this computer")},
      // This address reaches the server over IPv4 but names no loopback host.
      {"clear_user", "clear_user-pw", "::ffff:127.0.0.1", "app",
       authentication("the server asks for the password in the clear over an unencrypted connection")},
      {"scram_user", "scram_user-pw", "127.0.0.1", "missing",
       Case::connectionFailed{"database \"missing\" does not exist"}},
  };
  for (const auto& c : cases) {
    const auto session = open(c.user, c.password, c.host, c.database);
    if (!c.failure) {
      ASSERT_TRUE(session) << c.user << ": " << ::testing::PrintToString(session.error());
      EXPECT_EQ((*session)->parameters().at("server_version").substr(0, 2), "15");
      EXPECT_EQ((*session)->parameters().at("application_name"), "Quorvantel");
      EXPECT_FALSE((*session)->isSuperuser());
    } else {
      EXPECT_EQ(session.error(), *c.failure) << c.user << " " << c.host;
    }
  }
}

TEST_F(PostgresServerTest, EncryptedSessionsCheckCertificatesAsAsked) {
  using domain::DatabaseEncryption;
  std::ifstream file(server_->authorityFile());
  const std::string pem{std::istreambuf_iterator<char>(file), {}};
  const auto authority = DatabaseConnectionEntry::certificates(pem);
  ASSERT_EQ(authority.size(), 1u);
  ASSERT_EQ(server_->psql("SHOW ssl"), "on\n");
  enum class Outcome { signedIn, authenticationFailed, tlsFailed };
  const struct {
    std::string user;
    std::string host;
    DatabaseEncryption encryption;
    std::vector<qv::Bytes> roots;
    Outcome outcome;
  } cases[] = {
      {"tls_user", "127.0.0.1", DatabaseEncryption::required, {}, Outcome::signedIn},
      {"tls_user", "127.0.0.1", DatabaseEncryption::none, {}, Outcome::authenticationFailed},
      {"tls_user", "localhost", DatabaseEncryption::verified, authority, Outcome::signedIn},
      {"tls_user", "127.0.0.1", DatabaseEncryption::verified, authority, Outcome::signedIn},
      {"tls_user", "localhost", DatabaseEncryption::verified, {}, Outcome::tlsFailed},
      {"tls_user", "localhost", DatabaseEncryption::verified, {qv::Bytes{1, 2, 3}}, Outcome::tlsFailed},
      // Over TLS a clear-text password may go to any host.
      {"clear_user", "::ffff:127.0.0.1", DatabaseEncryption::required, {}, Outcome::signedIn},
  };
  for (const auto& c : cases) {
    const auto session = open(c.user, c.user + "-pw", c.host, "app", c.encryption, c.roots);
    const auto outcome = session                                                    ? Outcome::signedIn
                         : std::holds_alternative<Case::tlsFailed>(session.error()) ? Outcome::tlsFailed
                         : std::holds_alternative<Case::authenticationFailed>(session.error())
                             ? Outcome::authenticationFailed
                             : Outcome{-1};
    EXPECT_EQ(outcome, c.outcome) << c.user << " " << c.host << " " << static_cast<int>(c.encryption) << " "
                                  << (session ? std::string()
                                              : std::visit(
                                                    [](const auto& e) {
                                                      if constexpr (requires { e.message; })
                                                        return std::string(e.message);
                                                      else
                                                        return std::string("?");
                                                    },
                                                    session.error()));
  }
}

TEST(PostgresTransportTest, AServerThatRefusesTLSFailsTheConnection) {
  // A listener that answers the TLS request with 'N', as a server without TLS does.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::array<std::uint8_t, 8> request{};
  std::jthread peer([&] {
    const int connection = ::accept(listener, nullptr, nullptr);
    std::size_t read = 0;
    while (read < request.size()) {
      const auto got = ::recv(connection, request.data() + read, request.size() - read, 0);
      if (got <= 0) break;
      read += static_cast<std::size_t>(got);
    }
    std::this_thread::sleep_for(50ms);
    ::send(connection, "N", 1, MSG_NOSIGNAL);
    ::close(connection);
  });
  const auto transport = ServerTransport::connect(
      {"127.0.0.1", ntohs(address.sin_port), domain::DatabaseEncryption::required, {}}, TLSPrelude::postgres,
      Clock::now() + 5s);
  peer.join();
  ::close(listener);
  EXPECT_EQ(transport.error(),
            domain::DatabaseError(Case::tlsFailed{"the server does not accept TLS connections"}));
  EXPECT_EQ(request, (std::array<std::uint8_t, 8>{0, 0, 0, 8, 0x04, 0xD2, 0x16, 0x2F}));
}

TEST_F(PostgresServerTest, SegmentsKeepRowsUnderTheirIntakes) {
  auto session = open("scram_user", "scram_user-pw");
  QV_ASSERT_OK(session);
  PostgresRowIntake window;
  window.skip = 10;
  window.keep = 5;
  auto segments = query(**session, "SELECT n FROM numbers ORDER BY n", {{0, window}});
  ASSERT_TRUE(segments[0].complete);
  EXPECT_EQ(segments[0].skipped, 10);
  EXPECT_EQ(segments[0].droppedRows, 5);
  ASSERT_EQ(segments[0].rows.size(), 5u);
  EXPECT_EQ(segments[0].rows[0][0], domain::DatabaseValue(domain::DatabaseValueCase::integer{11}));
  EXPECT_EQ(segments[0].columns[0].name, "n");
  EXPECT_EQ(segments[0].commandTag, "SELECT 20");

  // A budget smaller than the first row keeps that row and drops the rest.
  PostgresRowIntake tight;
  tight.byteBudget = 1;
  segments = query(**session, "SELECT n FROM numbers", {{0, tight}});
  EXPECT_EQ(segments[0].rows.size(), 1u);
  EXPECT_TRUE(segments[0].stoppedByBytes);
  EXPECT_EQ(segments[0].droppedRows, 19);

  // Sessions are read-only by default; the server's refusal lands in the segment.
  segments = query(**session, "DELETE FROM numbers");
  ASSERT_TRUE(segments[0].error);
  EXPECT_EQ(segments[0].error->code(), "25006");
  EXPECT_EQ((*session)->transactionStatus(), PostgresTransactionStatus::idle);
  EXPECT_FALSE((*session)->isBroken());

  // Reading past more than the drain bytes gives the connection up.
  PostgresRowIntake nothing;
  nothing.keep = 0;
  nothing.drainBytes = 10;
  segments = query(**session, "SELECT n FROM numbers", {{0, nothing}});
  EXPECT_FALSE(segments[0].complete);
  EXPECT_TRUE((*session)->isBroken());
  EXPECT_EQ((*session)
                ->simpleQuery(PostgresFrontend::query("SELECT 1").span(), 1, segments, {}, Clock::now() + 1s)
                .error(),
            domain::DatabaseError(Case::failed{"the session is closed"}));
}

TEST_F(PostgresServerTest, CopiesAreRefusedAndBreakTheSession) {
  auto session = open("scram_user", "scram_user-pw");
  QV_ASSERT_OK(session);
  std::vector<PostgresSegment> segments(1);
  EXPECT_EQ((*session)
                ->simpleQuery(PostgresFrontend::query("COPY numbers TO STDOUT").span(), 1, segments, {},
                              Clock::now() + 5s)
                .error(),
            domain::DatabaseError(Case::rejected{domain::DatabaseRejection::writes}));
  EXPECT_TRUE((*session)->isBroken());
}

TEST_F(PostgresServerTest, DeadlineCancelsTheStatementAndAStopInterrupts) {
  auto session = open("scram_user", "scram_user-pw");
  QV_ASSERT_OK(session);
  // The cancel request stops the statement; its error arrives and the session stays usable.
  const auto started = Clock::now();
  auto segments = query(**session, "SELECT pg_sleep(20)", {}, 300ms);
  EXPECT_LT(Clock::now() - started, 15s) << "the statement ran to its end";
  ASSERT_TRUE(segments[0].error);
  EXPECT_EQ(segments[0].error->code(), "57014");
  EXPECT_FALSE((*session)->isBroken());

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  std::vector<PostgresSegment> stopped(1);
  EXPECT_EQ((*session)
                ->simpleQuery(PostgresFrontend::query("SELECT pg_sleep(20)").span(), 1, stopped, {},
                              Clock::now() + 30s, stop.get_token())
                .error(),
            domain::DatabaseError(Case::failed{"interrupted"}));
  EXPECT_TRUE((*session)->isBroken());
  EXPECT_EQ(
      server_->psql(
          "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep%' AND state = 'active'"),
      "0\n");
}

}  // namespace
}  // namespace qv::databases
