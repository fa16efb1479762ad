// MySQL sessions against a scripted peer on loopback: row intake and result shapes.
#include "MySQLScriptedPeer.h"

namespace qv::databases {
namespace {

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

}  // namespace
}  // namespace qv::databases
