// The lexical screen of device statements for both server engines.
#include "DatabaseService/servers/ServerStatementScreen.h"

#include <gtest/gtest.h>

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
using domain::DatabaseRejection;
using Outcome = std::optional<domain::DatabaseError>;

const Outcome passes = std::nullopt;
const Outcome writes = Case::rejected{DatabaseRejection::writes};
const Outcome multiple = Case::rejected{DatabaseRejection::multipleStatements};
const Outcome otherFile = Case::rejected{DatabaseRejection::otherFile};
const Outcome notAChange = Case::rejected{DatabaseRejection::notAChange};
const Outcome nul = Case::failed{"the query text contains a NUL character"};

Outcome outcome(const std::expected<void, domain::DatabaseError>& result) {
  return result ? passes : Outcome(result.error());
}

TEST(ServerStatementScreenTest, ReadCheckPerEngine) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    Outcome postgres, mysql;
  } cases[] = {
      {"select * from t", passes, passes},
      {"SELECT 1;", passes, passes},
      {"SELECT 1;  -- done", passes, passes},
      {"SELECT 1;;", multiple, multiple},
      {"SELECT 1; SELECT 2", multiple, multiple},
      {"COMMIT; DROP TABLE t", multiple, multiple},
      {"SELECT ';'", passes, passes},
      {"/* a /* b */ c */ SELECT 1", passes, writes},
      {"--x SELECT 1", writes, writes},
      {"-- x\nSELECT 1", passes, passes},
      {"SELECT 1 --x\n; DROP TABLE t", multiple, multiple},
      {"SELECT 1 #x\n; DROP TABLE t", multiple, multiple},
      {"#x SELECT 1", writes, writes},
      {"/*!40101 SET NAMES utf8 */", writes, writes},
      {"/*+ NO_INDEX(t) */ SELECT 1", passes, writes},
      {"/*!*/ SELECT 1", passes, passes},
      {"SELECT v FROM t /*M! INTO OUTFILE 'x.txt' */", passes, otherFile},
      {"SELECT v FROM t /*!50000 INTO OUTFILE 'x.txt' */", passes, otherFile},
      {"SELECT a FROM t INTO OUTFILE '/tmp/x'", passes, otherFile},
      {"SELECT a INTO DUMPFILE '/tmp/x' FROM t", passes, otherFile},
      {"DESC t", writes, passes},
      {"DESCRIBE t", writes, passes},
      {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", passes, passes},
      {"", writes, writes},
      {"/* only */ -- comments", writes, writes},
      {"SELECT '\0'"sv, nul, nul},
      {"-- \0\nSELECT 1"sv, nul, nul},
      {"SELECT $$a;b$$", passes, multiple},
      {"SELECT $tag$ ; $tag$", passes, multiple},
      {"SELECT $$;$$; DROP TABLE t", multiple, multiple},
      {"SELECT $1", passes, passes},
      {"SELECT 'it''s'", passes, passes},
      {"SELECT E'it\\'s'", passes, passes},
      {"SELECT E'\\''; DROP TABLE t", multiple, multiple},
      {"SELECT 'a\\'; SELECT 2", multiple, passes},
      {"SELECT 'it\\'s'", passes, passes},
      {"SELECT `a``b`", passes, passes},
      {"SELECT 'abc", passes, passes},
      {"SELECT \"a;b\" FROM t", passes, passes},
      {"sélect 1", writes, writes},
      {"UPDATE t SET a = 1", writes, writes},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(ServerStatementScreen::requireRead(c.text, false)), c.postgres)
        << "postgres: " << c.text;
    EXPECT_EQ(outcome(ServerStatementScreen::requireRead(c.text, true)), c.mysql) << "mysql: " << c.text;
  }
}

TEST(ServerStatementScreenTest, ChangeCheckPerEngine) {
  const struct {
    std::string_view text;
    Outcome postgres, mysql;
  } cases[] = {
      {"UPDATE t SET a = 1", passes, passes},
      {"MERGE INTO t USING s ON true WHEN MATCHED THEN DELETE", passes, notAChange},
      {"REPLACE INTO t VALUES (1)", notAChange, passes},
      {"WITH x AS (SELECT 1) DELETE FROM t", passes, passes},
      {"SELECT 1", notAChange, notAChange},
      {"", notAChange, notAChange},
      {"-- nothing", notAChange, notAChange},
      {"INSERT INTO t SELECT 1 INTO OUTFILE 'x'", passes, otherFile},
      {"DELETE FROM t; DELETE FROM u", multiple, multiple},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(ServerStatementScreen::requireChange(c.text, false)), c.postgres)
        << "postgres: " << c.text;
    EXPECT_EQ(outcome(ServerStatementScreen::requireChange(c.text, true)), c.mysql) << "mysql: " << c.text;
  }
}

TEST(ServerStatementScreenTest, WordsAreWholeAndUpperCased) {
  EXPECT_EQ(*ServerStatementScreen::words("select my_table$1 from straße x1", false),
            (std::vector<std::string>{"SELECT", "MY_TABLE$1", "FROM", "STRASSE", "X1"}));
  EXPECT_EQ(*ServerStatementScreen::words("select e'x' from te'y'", false),
            (std::vector<std::string>{"SELECT", "FROM", "TE"}));
  const std::u32string text = U"$a1$ $ $$ $_ $é$";
  const std::vector<char32_t> scalars(text.begin(), text.end());
  const struct {
    std::size_t at;
    std::optional<std::size_t> end;
  } tags[] = {{0, 3}, {5, std::nullopt}, {7, 8}, {10, std::nullopt}, {13, 15}};
  for (const auto& c : tags) EXPECT_EQ(ServerStatementScreen::dollarTagEnd(scalars, c.at), c.end) << c.at;
}

}  // namespace
}  // namespace qv::databases
