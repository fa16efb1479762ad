// PostgreSQL reads and changes: the browse statement's text and parameters, the reader's plain helpers,
// and every operation against a real server.
#include "DatabaseService/postgres/PostgresReader.h"

#include <gtest/gtest.h>

#include "DatabaseService/postgres/PostgresBrowseStatement.h"
#include "DatabaseService/servers/ServerTransport.h"
#include "support/PostgresServer.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
namespace Value = domain::DatabaseValueCase;
using domain::DatabaseFilterRelation;
using domain::DatabaseRejection;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

domain::DatabaseColumn column(std::string name, std::int64_t key = 0) {
  domain::DatabaseColumn made;
  made.name = std::move(name);
  made.primaryKeyPosition = key;
  return made;
}

domain::DatabaseObject object(domain::DatabaseObjectKind kind, std::vector<domain::DatabaseColumn> columns) {
  return {"t", "public", kind, std::move(columns), false, std::nullopt};
}

domain::DatabaseRowsQuery request(std::vector<domain::DatabaseFilter> filters = {},
                                  std::optional<domain::DatabaseSort> sort = std::nullopt,
                                  std::optional<std::string> search = std::nullopt) {
  return domain::DatabaseRowsQuery::make("t", std::nullopt, std::move(filters), std::move(sort), 20, 10,
                                         std::move(search));
}

TEST(PostgresBrowseStatementTest, BuildsTermsAndParameters) {
  using K = domain::DatabaseObjectKind;
  const auto keyed = object(K::table, {column("id", 1), column("a"), column("we\"ird")});
  const std::optional<domain::DatabaseValue> five = Value::integer{5};
  const struct {
    domain::DatabaseObject object;
    domain::DatabaseRowsQuery query;
    std::string sql;
    std::vector<std::optional<std::string>> parameters;
  } cases[] = {
      {keyed, request(), R"(SELECT * FROM "public"."t" ORDER BY "id" LIMIT $1 OFFSET $2)", {"11", "20"}},
      {object(K::table, {column("a")}), request(), R"(SELECT * FROM "public"."t" ORDER BY ctid LIMIT $1 OFFSET $2)",
       {"11", "20"}},
      {object(K::view, {column("a")}), request(), R"(SELECT * FROM "public"."t" LIMIT $1 OFFSET $2)", {"11", "20"}},
      {object(K::table, {column("b", 2), column("a", 1)}), request({}, domain::DatabaseSort{"B", true}),
       R"(SELECT * FROM "public"."t" ORDER BY "b" DESC, "a", "b" LIMIT $1 OFFSET $2)",
       {"11", "20"}},
      {keyed,
       request({{"A", DatabaseFilterRelation::equals, five},
                {"a", DatabaseFilterRelation::equals, Value::null{}},
                {"a", DatabaseFilterRelation::notEquals, std::nullopt},
                {"a", DatabaseFilterRelation::contains, Value::text{"50%_off", std::nullopt}},
                {"a", DatabaseFilterRelation::less, five},
                {"a", DatabaseFilterRelation::greater, std::nullopt},
                {"a", DatabaseFilterRelation::isNotNull, std::nullopt}}),
       R"(SELECT * FROM "public"."t" WHERE "a" = $1 AND "a" IS NULL AND "a" IS DISTINCT FROM $2 AND )"
       R"(CAST("a" AS text) ILIKE $3 ESCAPE '\' AND "a" < $4 AND "a" > $5 AND "a" IS NOT NULL )"
       R"(ORDER BY "id" LIMIT $6 OFFSET $7)",
       {"5", std::nullopt, "%50\\%\\_off%", "5", std::nullopt, "11", "20"}},
      {keyed, request({{"a", DatabaseFilterRelation::isNull, std::nullopt}}, std::nullopt, "x"),
       R"(SELECT * FROM "public"."t" WHERE "a" IS NULL AND (CAST("id" AS text) ILIKE $1 ESCAPE '\' OR )"
       R"(CAST("a" AS text) ILIKE $1 ESCAPE '\' OR CAST("we""ird" AS text) ILIKE $1 ESCAPE '\') )"
       R"(ORDER BY "id" LIMIT $2 OFFSET $3)",
       {"%x%", "11", "20"}},
  };
  for (const auto& c : cases) {
    const auto statement = PostgresBrowseStatement::make(c.query, c.object);
    ASSERT_TRUE(statement) << c.sql;
    EXPECT_EQ(statement->sql, c.sql);
    EXPECT_EQ(statement->parameters, c.parameters) << c.sql;
  }
  auto emptySearch = request();
  emptySearch.search = "";
  EXPECT_EQ(PostgresBrowseStatement::make(emptySearch, keyed)->parameters.front(), "%%");
}

TEST(PostgresBrowseStatementTest, UnknownColumnsFailFiltersFirst) {
  const auto table = object(domain::DatabaseObjectKind::table, {column("id", 1)});
  const auto failed = PostgresBrowseStatement::make(
      request({{"nope", DatabaseFilterRelation::isNull, std::nullopt}}, domain::DatabaseSort{"gone", false}),
      table);
  EXPECT_EQ(failed.error(), domain::DatabaseError(Case::columnNotFound{"nope"}));
  EXPECT_EQ(PostgresBrowseStatement::make(request({}, domain::DatabaseSort{"gone", false}), table).error(),
            domain::DatabaseError(Case::columnNotFound{"gone"}));
  auto endless = request();
  endless.limit = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(PostgresBrowseStatement::make(endless, table));
}

TEST(PostgresReaderTest, TagsRowLimitsOpeningsAndServerErrors) {
  const std::pair<std::string, std::pair<std::string, std::optional<std::int64_t>>> tags[] = {
      {"INSERT 0 5", {"INSERT", 5}}, {"UPDATE 3", {"UPDATE", 3}}, {"BEGIN", {"BEGIN", std::nullopt}},
      {"", {"", std::nullopt}},      {"  ", {"  ", std::nullopt}}, {"SELECT x", {"SELECT", std::nullopt}}};
  for (const auto& [tag, split] : tags) EXPECT_EQ(PostgresReader::commandTag(tag), split) << tag;

  EXPECT_EQ(PostgresReader::executeRowLimit(50, 100), 151);
  EXPECT_EQ(PostgresReader::executeRowLimit(1, 0), 2);
  EXPECT_EQ(PostgresReader::executeRowLimit(500, std::numeric_limits<std::int64_t>::max()), 2'147'483'647);
  EXPECT_EQ(PostgresReader::executeRowLimit(500, 2'147'483'146), 2'147'483'647);
  EXPECT_EQ(PostgresReader::executeRowLimit(500, 2'147'483'145), 2'147'483'646);

  const PostgresReader reader(contracts::DatabaseLimits::pageReader);
  const PostgresReader exporter(contracts::DatabaseExportLimits::reader);
  EXPECT_EQ(reader.openingText(), "BEGIN READ ONLY");
  EXPECT_EQ(exporter.openingText(), "BEGIN READ ONLY; SET LOCAL statement_timeout = 30000");

  const auto error = [](std::string code, std::string message) {
    PostgresServerError made;
    made.fields['C'] = std::move(code);
    made.fields['M'] = std::move(message);
    return made;
  };
  const std::pair<PostgresServerError, domain::DatabaseError> errors[] = {
      {error("25006", "read-only"), Case::rejected{DatabaseRejection::writes}},
      {error("57014", "cancelled"), Case::timedOut{5s}},
      {error("55P03", "lock"), Case::busy{}},
      {error("42P01", "relation \"x\" does not exist"), Case::objectNotFound{"relation \"x\" does not exist"}},
      {error("42601", "cannot insert multiple commands into a prepared statement"),
       Case::rejected{DatabaseRejection::multipleStatements}},
      {error("42601", "syntax error at end of input"), Case::failed{"syntax error at end of input"}},
      {error("", "odd"), Case::failed{"odd"}},
  };
  for (const auto& [server, mapped] : errors) EXPECT_EQ(reader.failure(server), mapped) << server.code();
}

TEST(PostgresReaderTest, TheTableQueryNarrowsTheCatalogueQuery) {
  const auto& table = PostgresReader::tableQuery();
  EXPECT_TRUE(table.starts_with(PostgresReader::catalogueQuery().substr(0, 300)));
  EXPECT_NE(table.find("'pg\\_toast%'"), std::string::npos);
  EXPECT_NE(table.find("\n  AND c.relname = $1 AND ($2::text IS NULL OR n.nspname = $2)\nORDER BY n.nspname"),
            std::string::npos);
}

class PostgresReaderServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = testing::PostgresServer::start(whyNot_).release();
    if (server_ == nullptr) return;
    const auto made = server_->psql(
        "SET ROLE scram_user;"
        "CREATE SCHEMA other;"
        "CREATE TABLE public.items (id int, part int, name text NOT NULL DEFAULT 'x', PRIMARY KEY (part, id));"
        "INSERT INTO public.items SELECT n, n % 2, 'item ' || n FROM generate_series(1, 200) n;"
        "CREATE TABLE other.items (v int);"
        "INSERT INTO other.items VALUES (7);"
        "CREATE TABLE other.solo (v int);"
        "INSERT INTO other.solo VALUES (8);"
        "CREATE TABLE public.empty ();"
        "CREATE VIEW public.names AS SELECT name FROM public.items;"
        "CREATE TABLE public.counter (n int);"
        "INSERT INTO public.counter VALUES (1), (2), (3);"
        "CREATE SEQUENCE public.tickets;",
        "app");
    if (!made) {
      delete server_;
      server_ = nullptr;
      whyNot_ = "the test tables could not be made";
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << whyNot_;
    const ServerEndpoint endpoint{"127.0.0.1", server_->port(), domain::DatabaseEncryption::none, {}};
    const auto deadline = Clock::now() + 20s;
    auto transport = ServerTransport::connect(endpoint, TLSPrelude::postgres, deadline);
    ASSERT_TRUE(transport);
    session_ = std::make_unique<PostgresSession>(endpoint, std::move(*transport));
    const auto password = qv::SecretBytes::fromText(testing::PostgresServer::passwordOf("scram_user"));
    ASSERT_TRUE(session_->start("scram_user", "app", &password, PostgresSession::startupParameters(5s), deadline));
  }

  static std::string scalar(const std::string& sql) {
    auto output = server_->psql(sql, "app").value_or("?");
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }
  static std::string count(const std::string& table) { return scalar("SELECT count(*) FROM " + table); }

  static inline testing::PostgresServer* server_ = nullptr;
  static inline std::string whyNot_;
  std::unique_ptr<PostgresSession> session_;
  PostgresReader reader_{contracts::DatabaseLimits::pageReader};
};

TEST_F(PostgresReaderServerTest, SchemaListsObjectsKeysAndCounts) {
  const auto schema = reader_.schema(*session_);
  ASSERT_TRUE(schema) << ::testing::PrintToString(schema.error());
  EXPECT_EQ(schema->serverVersion.value_or("").substr(0, 2), "15");
  std::vector<std::string> names;
  for (const auto& found : schema->objects) names.push_back(*found.namespace_ + "." + found.name);
  EXPECT_EQ(names, (std::vector<std::string>{"public.counter", "public.empty", "public.items", "public.names",
                                             "other.items", "other.solo"}));
  const auto& items = schema->objects[2];
  ASSERT_EQ(items.columns.size(), 3u);
  EXPECT_EQ(items.columns[0].primaryKeyPosition, 2);
  EXPECT_EQ(items.columns[1].primaryKeyPosition, 1);
  EXPECT_EQ(items.columns[2].primaryKeyPosition, 0);
  EXPECT_TRUE(items.columns[2].notNull);
  EXPECT_EQ(items.columns[2].defaultValue, "'x'::text");
  EXPECT_EQ(items.columns[0].declaredType, "integer");
  EXPECT_EQ(items.rowCount, 200);
  EXPECT_TRUE(schema->objects[1].columns.empty());
  EXPECT_EQ(schema->objects[1].rowCount, 0);
  EXPECT_EQ(schema->objects[3].kind, domain::DatabaseObjectKind::view);
  EXPECT_EQ(schema->objects[3].rowCount, std::nullopt);
  EXPECT_EQ(session_->transactionStatus(), PostgresTransactionStatus::idle);

  auto limits = contracts::DatabaseLimits::pageReader;
  limits.rowCountBudget = 5ms;
  const auto uncounted = PostgresReader(limits).schema(*session_);
  ASSERT_TRUE(uncounted);
  for (const auto& found : uncounted->objects) EXPECT_EQ(found.rowCount, std::nullopt) << found.name;
}

TEST_F(PostgresReaderServerTest, RowsReadThePublicTableFirstAndPage) {
  auto query = domain::DatabaseRowsQuery::make("items", std::nullopt,
                                               {{"NAME", DatabaseFilterRelation::contains,
                                                 Value::text{"item 1", std::nullopt}}},
                                               domain::DatabaseSort{"id", true}, 1, 2, std::nullopt);
  const auto page = reader_.rows(query, *session_);
  ASSERT_TRUE(page) << ::testing::PrintToString(page.error());
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0][0], domain::DatabaseValue(Value::integer{198}));
  EXPECT_EQ(page->rows[1][0], domain::DatabaseValue(Value::integer{197}));
  EXPECT_TRUE(page->hasMore);
  EXPECT_EQ(page->stoppedBy, domain::DatabaseStop::rows);
  EXPECT_EQ(page->columns[0], (domain::DatabaseResultColumn{"id", "integer"}));

  query = domain::DatabaseRowsQuery::make("items", "other", {}, std::nullopt, 0, 10, std::nullopt);
  const auto other = reader_.rows(query, *session_);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->rows, (std::vector<std::vector<domain::DatabaseValue>>{{Value::integer{7}}}));
  EXPECT_FALSE(other->hasMore);
  EXPECT_TRUE(reader_.rows(domain::DatabaseRowsQuery::make("solo", std::nullopt, {}, std::nullopt, 0, 10, {}),
                           *session_));

  const auto missing = reader_.rows(domain::DatabaseRowsQuery::make("gone", {}, {}, {}, 0, 10, {}), *session_);
  EXPECT_EQ(missing.error(), domain::DatabaseError(Case::objectNotFound{"gone"}));
  const auto unknown = reader_.rows(
      domain::DatabaseRowsQuery::make("items", {}, {{"nope", DatabaseFilterRelation::isNull, {}}}, {}, 0, 10, {}),
      *session_);
  EXPECT_EQ(unknown.error(), domain::DatabaseError(Case::columnNotFound{"nope"}));
  EXPECT_EQ(session_->transactionStatus(), PostgresTransactionStatus::idle);
}

TEST_F(PostgresReaderServerTest, FreeQueriesArePagedAndScreened) {
  const auto page = reader_.query("SELECT n FROM generate_series(1, 1000) n", 50, 100, *session_);
  ASSERT_TRUE(page) << ::testing::PrintToString(page.error());
  ASSERT_EQ(page->rows.size(), 50u);
  EXPECT_EQ(page->rows.front()[0], domain::DatabaseValue(Value::integer{101}));
  EXPECT_TRUE(page->hasMore);
  EXPECT_EQ(page->stoppedBy, domain::DatabaseStop::rows);
  EXPECT_EQ(reader_.query("VALUES (1)", 0, -5, *session_)->rows.size(), 1u);

  const std::pair<std::string, domain::DatabaseError> refused[] = {
      {std::string(65'537, ' '), Case::rejected{DatabaseRejection::tooLong}},
      {"SELECT 1; SELECT 2", Case::rejected{DatabaseRejection::multipleStatements}},
      {"DELETE FROM counter", Case::rejected{DatabaseRejection::writes}},
      {"WITH d AS (DELETE FROM counter RETURNING *) SELECT * FROM d", Case::rejected{DatabaseRejection::writes}},
      {"SELECT nextval('tickets')", Case::rejected{DatabaseRejection::writes}},
      {"SELECT * FROM missing", Case::objectNotFound{"relation \"missing\" does not exist"}},
  };
  for (const auto& [sql, failure] : refused) {
    EXPECT_EQ(reader_.query(sql, 10, 0, *session_).error(), failure) << sql.substr(0, 80);
  }
  EXPECT_EQ(count("counter"), "3");
  EXPECT_EQ(reader_.query("SELECT pg_sleep(10)", 1, 0, *session_).error(), domain::DatabaseError(Case::timedOut{5s}));
}

TEST_F(PostgresReaderServerTest, ChangesCommitOnlyWhatTheServerReportsAsAChange) {
  PostgresReader writer(contracts::DatabaseLimits::pageReader);
  const auto updated = writer.execute("UPDATE counter SET n = n + 10", *session_);
  ASSERT_TRUE(updated) << ::testing::PrintToString(updated.error());
  EXPECT_EQ(updated->command, "UPDATE");
  EXPECT_EQ(updated->rowsAffected, 3);
  EXPECT_EQ(scalar("SELECT min(n) FROM counter"), "11");

  const auto hidden = writer.execute("WITH d AS (DELETE FROM counter RETURNING *) SELECT * FROM d", *session_);
  EXPECT_EQ(hidden.error(), domain::DatabaseError(Case::rejected{DatabaseRejection::notAChange}));
  EXPECT_EQ(count("counter"), "3");
  EXPECT_EQ(writer.execute("SELECT 1", *session_).error(),
            domain::DatabaseError(Case::rejected{DatabaseRejection::notAChange}));
  const auto failed = writer.execute("INSERT INTO counter VALUES ('x')", *session_);
  EXPECT_TRUE(std::holds_alternative<Case::failed>(failed.error()));
  EXPECT_EQ(session_->transactionStatus(), PostgresTransactionStatus::idle);
  EXPECT_EQ(count("counter"), "3");
}

}  // namespace
}  // namespace qv::databases
