// SQL quoting, escaping, value texts and the table-browse statement.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DatabaseService/DatabaseSQL.h"
#include "DatabaseService/DatabaseValueTestSupport.h"
#include "DatabaseService/SQLiteBrowseQuery.h"

namespace qv::databases {
namespace {

using domain::DatabaseColumn;
using domain::DatabaseError;
using domain::DatabaseFilter;
using domain::DatabaseFilterRelation;
using domain::DatabaseObject;
using domain::DatabaseObjectKind;
using domain::DatabaseValue;
namespace Case = domain::DatabaseValueCase;

DatabaseColumn column(std::string name, std::int64_t key = 0) {
  return {std::move(name), std::nullopt, false, key, {}};
}

DatabaseObject table(std::vector<DatabaseColumn> columns, bool withoutRowID = false,
                     DatabaseObjectKind kind = DatabaseObjectKind::table) {
  return {"items", std::nullopt, kind, std::move(columns), withoutRowID, std::nullopt};
}

using test::text;

TEST(DatabaseSQLTest, QuotesAndResolvesColumns) {
  EXPECT_EQ(DatabaseSQL::quoted(R"(say "hi")"), R"("say ""hi""")");
  EXPECT_EQ(DatabaseSQL::quoted("a b.c"), R"("a b.c")");
  EXPECT_EQ(DatabaseSQL::quotedColumn("NAME", table({column("id"), column("name")})), R"("name")");
  EXPECT_EQ(DatabaseSQL::quotedColumn("name", table({column("Name"), column("name")})), R"("name")");
  EXPECT_EQ(DatabaseSQL::quotedColumn("Émile", table({column("émile")})), R"("émile")");
  EXPECT_EQ(DatabaseSQL::quotedColumn("Missing", table({column("id")})).error(),
            DatabaseError{domain::DatabaseErrorCase::columnNotFound{"Missing"}});
  EXPECT_EQ(DatabaseSQL::likeEscaped(R"(50%_off\)"), R"(50\%\_off\\)");
}

TEST(DatabaseSQLTest, ServerTextsOfValues) {
  const double infinity = std::numeric_limits<double>::infinity();
  struct Row {
    DatabaseValue value;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {Case::integer{-42}, "-42"},
      {Case::real{100}, "100.0"},
      {Case::real{0}, "0.0"},
      {Case::real{0.1}, "0.1"},
      {Case::real{1e-5}, "1e-05"},
      {Case::real{1.5e16}, "1.5e+16"},
      {Case::real{infinity}, "inf"},
      {Case::real{-infinity}, "-inf"},
      {Case::real{std::nan("")}, "nan"},
      {text("plain"), "plain"},
      {Case::blob{qv::Bytes{0x00, 0xAB}, 500}, "\\x00ab"},
      {Case::null{}, std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(DatabaseSQL::serverText(row.value), row.expected) << row.value.index();
}

TEST(DatabaseSQLTest, PostgresTypeNamesAndByteaText) {
  EXPECT_EQ(DatabaseSQL::postgresTypeName(18), "\"char\"");
  EXPECT_EQ(DatabaseSQL::postgresTypeName(3802), "jsonb");
  EXPECT_EQ(DatabaseSQL::postgresTypeName(999), std::nullopt);
  auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  EXPECT_EQ(DatabaseSQL::postgresBlob(bytes("\\x"), 64), DatabaseValue(Case::blob{{}, 0}));
  EXPECT_EQ(DatabaseSQL::postgresBlob(bytes("\\x0"), 64), std::nullopt);
  EXPECT_EQ(DatabaseSQL::postgresBlob(bytes("xx00"), 64), std::nullopt);
  EXPECT_EQ(DatabaseSQL::postgresBlob(bytes("\\xzz"), 64), std::nullopt);
  const std::string thousand = "\\xAbcd" + std::string(1996, 'g');
  EXPECT_EQ(DatabaseSQL::postgresBlob(bytes(thousand), 2),
            DatabaseValue(Case::blob{qv::Bytes{0xAB, 0xCD}, 1000}));
}

TEST(SQLiteBrowseQueryTest, DefaultOrderAvoidsShadowedRowidAliases) {
  EXPECT_EQ(SQLiteBrowseQuery::defaultOrder(table({column("id")})), std::vector<std::string>{"rowid"});
  EXPECT_EQ(SQLiteBrowseQuery::defaultOrder(table({column("ROWID")})), std::vector<std::string>{"_rowid_"});
  EXPECT_EQ(SQLiteBrowseQuery::defaultOrder(table({column("rowid"), column("_rowid_"), column("oid", 1)})),
            std::vector<std::string>{R"("oid")"});
  EXPECT_EQ(SQLiteBrowseQuery::defaultOrder(table({column("b", 2), column("a", 1), column("c")}, true)),
            (std::vector<std::string>{R"("a")", R"("b")"}));
  EXPECT_TRUE(SQLiteBrowseQuery::defaultOrder(table({column("a")}, false, DatabaseObjectKind::view)).empty());
}

TEST(SQLiteBrowseQueryTest, BuildsConditionsSearchSortAndPaging) {
  const auto object = table({column("id"), column("name"), column("price")});
  auto query = domain::DatabaseRowsQuery::make(
      "ITEMS", std::nullopt,
      {
          DatabaseFilter{"Name", DatabaseFilterRelation::equals, Case::null{}},
          DatabaseFilter{"name", DatabaseFilterRelation::notEquals, std::nullopt},
          DatabaseFilter{"name", DatabaseFilterRelation::contains, text("50%")},
          DatabaseFilter{"price", DatabaseFilterRelation::contains, Case::blob{}},
          DatabaseFilter{"price", DatabaseFilterRelation::greater, Case::real{2.5}},
          DatabaseFilter{"id", DatabaseFilterRelation::isNotNull, std::nullopt},
      },
      domain::DatabaseSort{"PRICE", true}, 20, 10, "  a_b ");
  auto built = SQLiteBrowseQuery::make(query, object);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->sql,
            R"(SELECT * FROM "items" WHERE "name" IS NULL AND "name" IS NOT ? AND "name" LIKE ? ESCAPE '\')"
            R"( AND "price" LIKE ? ESCAPE '\' AND "price" > ? AND "id" IS NOT NULL AND)"
            R"( (CAST("id" AS TEXT) LIKE ? ESCAPE '\' OR CAST("name" AS TEXT) LIKE ? ESCAPE '\')"
            R"( OR CAST("price" AS TEXT) LIKE ? ESCAPE '\') ORDER BY "price" DESC, rowid LIMIT ? OFFSET ?)");
  const std::vector<DatabaseValue> parameters{
      Case::null{},    text("%50\\%%"), text("%%"),        Case::real{2.5},   text("%a\\_b%"),
      text("%a\\_b%"), text("%a\\_b%"), Case::integer{11}, Case::integer{20},
  };
  EXPECT_EQ(built->parameters, parameters);

  EXPECT_EQ(
      SQLiteBrowseQuery::make(domain::DatabaseRowsQuery::make("v", {}, {}, std::nullopt, 0, 5, std::nullopt),
                              table({}, false, DatabaseObjectKind::view))
          ->sql,
      R"(SELECT * FROM "items" LIMIT ? OFFSET ?)");
  // A search over an object without columns adds nothing.
  EXPECT_EQ(SQLiteBrowseQuery::make(domain::DatabaseRowsQuery::make("v", {}, {}, std::nullopt, 0, 5, "x"),
                                    table({}, false, DatabaseObjectKind::view))
                ->parameters.size(),
            2u);
}

TEST(SQLiteBrowseQueryTest, UnknownFilterOrSortColumnFailsTheBuild) {
  const auto object = table({column("id")});
  const DatabaseError missing = domain::DatabaseErrorCase::columnNotFound{"Nope"};
  EXPECT_EQ(
      SQLiteBrowseQuery::make(domain::DatabaseRowsQuery::make(
                                  "items", {}, {DatabaseFilter{"Nope", DatabaseFilterRelation::isNull, {}}},
                                  std::nullopt, 0, 5, std::nullopt),
                              object)
          .error(),
      missing);
  EXPECT_EQ(
      SQLiteBrowseQuery::make(domain::DatabaseRowsQuery::make(
                                  "items", {}, {}, domain::DatabaseSort{"Nope", false}, 0, 5, std::nullopt),
                              object)
          .error(),
      missing);
}

}  // namespace
}  // namespace qv::databases
