// A device's read-only statements that would write, from the device's side: each refused with its code,
// and the table, the sequence and the file system as they were.
#include <unistd.h>

#include <filesystem>

#include "ServerDatabasesEndToEnd.h"

namespace qv::agent::testing {
namespace {

struct Refusal {
  std::string sql;
  std::string heard;
};

class ServerDatabasesReadOnlyEndToEnd : public ServerDatabasesEndToEnd {
 protected:
  void expectRefused(const DatabaseConnectionEntry& connection, const std::vector<Refusal>& refusals) {
    for (const auto& refusal : refusals) EXPECT_EQ(query(connection, refusal.sql), refusal.heard) << refusal.sql;
  }
};

TEST_F(ServerDatabasesReadOnlyEndToEnd, PostgreSQLStatementsThatWouldWriteAreRefusedAndChangeNothing) {
  if (postgres_ == nullptr) GTEST_SKIP() << postgresMissing_;
  ASSERT_TRUE(postgres_->psql(
      "CREATE TABLE ro (id int PRIMARY KEY, v text); INSERT INTO ro SELECT n, 'v' || n FROM generate_series(1, 5) n;"
      "CREATE SEQUENCE ro_seq;"
      "CREATE FUNCTION ro_bump() RETURNS int LANGUAGE sql AS 'UPDATE ro SET v = v || ''!''; SELECT 1';"
      "GRANT ALL ON ro, ro_seq TO scram_user;",
      "app"));
  const std::string state =
      "SELECT md5(string_agg(id || ':' || v, ',' ORDER BY id)) || ' ' || (SELECT last_value || is_called::text FROM "
      "ro_seq) FROM ro";
  const auto before = postgres_->psql(state, "app");
  ASSERT_TRUE(before);
  const auto connection = save(1, domain::DatabaseEngine::postgresql, postgres_->port(), "scram_user",
                               databases::testing::PostgresServer::passwordOf("scram_user"), true);
  expectRefused(connection, {
                                {"SELECT * FROM ro FOR UPDATE", "QUERY_REJECTED writes"},
                                {"WITH x AS (DELETE FROM ro RETURNING *) SELECT * FROM x", "QUERY_REJECTED writes"},
                                {"EXPLAIN ANALYZE DELETE FROM ro", "QUERY_REJECTED writes"},
                                {"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", "QUERY_REJECTED writes"},
                                {"COMMIT; DROP TABLE ro", "QUERY_REJECTED multipleStatements"},
                                {"SELECT E'\\''; DROP TABLE ro", "QUERY_REJECTED multipleStatements"},
                                {"SELECT $$;$$; DROP TABLE ro", "QUERY_REJECTED multipleStatements"},
                                {"SELECT 1 --x\n; DROP TABLE ro", "QUERY_REJECTED multipleStatements"},
                                {"SELECT nextval('ro_seq')", "QUERY_REJECTED writes"},
                                {"SELECT ro_bump()", "QUERY_REJECTED writes"},
                                {"COPY ro TO STDOUT", "QUERY_REJECTED writes"},
                                {"COPY ro FROM STDIN", "QUERY_REJECTED writes"},
                                {"DELETE FROM ro", "QUERY_REJECTED writes"},
                            });
  EXPECT_EQ(postgres_->psql(state, "app"), before);
  const auto read = query(connection, "SELECT count(*) FROM ro");
  ASSERT_TRUE(read.is_object()) << read;
  EXPECT_EQ(read["rows"][0][0]["integer"], 5);
}

TEST_F(ServerDatabasesReadOnlyEndToEnd, MariaDBStatementsThatWouldWriteAreRefusedAndWriteNoFile) {
  if (mariaDB_ == nullptr) GTEST_SKIP() << mariaDBMissing_;
  ASSERT_TRUE(mariaDB_->sql("CREATE TABLE app.ro (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB;"
                            "INSERT INTO app.ro VALUES (1, 'a'), (2, 'b'), (3, 'c');"
                            "CREATE SEQUENCE app.ro_seq;"));
  const std::string state = "CHECKSUM TABLE app.ro; SELECT next_not_cached_value FROM app.ro_seq";
  const auto before = mariaDB_->sql(state);
  ASSERT_TRUE(before);
  const auto connection = save(2, domain::DatabaseEngine::mysql, mariaDB_->port(), "native_user",
                               databases::testing::MariaDBServer::passwordOf("native_user"), true);
  const auto file = std::filesystem::temp_directory_path() / ("qv-outfile-" + std::to_string(::getpid()) + ".txt");
  const std::string name = file.string();
  expectRefused(connection, {
                                {"SELECT * FROM ro FOR UPDATE", "QUERY_REJECTED writes"},
                                {"SET SESSION tx_read_only = 0", "QUERY_REJECTED writes"},
                                {"COMMIT; DROP TABLE ro", "QUERY_REJECTED multipleStatements"},
                                {"SELECT '\\''; DROP TABLE ro", "QUERY_REJECTED multipleStatements"},
                                {"SELECT 1 --x\n; DROP TABLE ro", "QUERY_REJECTED multipleStatements"},
                                {"SELECT 1 #x\n; DROP TABLE ro", "QUERY_REJECTED multipleStatements"},
                                {"SELECT NEXT VALUE FOR ro_seq", "QUERY_REJECTED writes"},
                                {"LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE ro", "QUERY_REJECTED writes"},
                                {"SELECT v FROM ro INTO OUTFILE '" + name + "'", "QUERY_REJECTED otherFile"},
                                {"SELECT v FROM ro /*!50000 INTO OUTFILE '" + name + "' */", "QUERY_REJECTED otherFile"},
                                {"SELECT v FROM ro /*M! INTO OUTFILE '" + name + "' */", "QUERY_REJECTED otherFile"},
                                {"DELETE FROM ro", "QUERY_REJECTED writes"},
                            });
  EXPECT_EQ(mariaDB_->sql(state), before);
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto read = query(connection, "SELECT COUNT(*) FROM ro");
  ASSERT_TRUE(read.is_object()) << read;
  EXPECT_EQ(read["rows"][0][0]["integer"], 3);
}

}  // namespace
}  // namespace qv::agent::testing
