// The SQLite back end through its port, with its jobs on a real bounded executor.
#include "DatabaseService/SQLiteDatabaseService.h"

#include <asio/io_context.hpp>

#include <thread>

#include "Concurrency/BlockingIOExecutor.h"
#include "DatabaseService/SQLiteFixture.h"
#include "support/Harness.h"

namespace qv::databases::test {
namespace {

using domain::DatabaseError;
using domain::DatabaseValue;
namespace Case = domain::DatabaseValueCase;
namespace ErrorCase = domain::DatabaseErrorCase;

class SQLiteDatabaseServiceTest : public SQLiteTest {
 protected:
  void SetUp() override {
    execute(path("big.db"),
            "CREATE TABLE n(v INTEGER PRIMARY KEY, name TEXT);"
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 150000)"
            " INSERT INTO n(v) SELECT x FROM c;"
            "UPDATE n SET name = 'pen' WHERE v = 1;");
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context_, std::move(operation));
  }
  domain::DatabaseLocation location() const {
    return {domain::WorkspacePath{domain::WorkspaceID(qv::Uuid::random()), {"big.db"}}, path("big.db")};
  }
  domain::DatabaseCellUpdate rename(std::string from, std::string to) const {
    return {"n", domain::DatabaseRowKeyCase::rowid{1}, "name", Case::text{std::move(from), {}},
            Case::text{std::move(to), {}}};
  }

  asio::io_context context_;
  SQLiteDatabaseService service_{
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.databases", 2)};
};

TEST_F(SQLiteDatabaseServiceTest, ExportsReadUpToTheirOwnLimitAndPagesToTheirs) {
  auto exported = run(service_.export_("SELECT v FROM n", location()));
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->rows.size(), 100'000u);
  EXPECT_TRUE(exported->hasMore);
  EXPECT_EQ(exported->stoppedBy, domain::DatabaseStop::rows);
  auto page = run(service_.query("SELECT v FROM n", location(), 100'000, 0));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rows.size(), 500u);
  auto schema = run(service_.schema(location()));
  ASSERT_TRUE(schema);
  EXPECT_FALSE(schema->editable);
}

TEST_F(SQLiteDatabaseServiceTest, RepeatedEditIsAnsweredFromTheLedgerAndFailuresAreRetried) {
  const auto key = qv::Uuid::random();
  EXPECT_EQ(run(service_.updateCell(rename("pen", "quill"), location(), key)),
            DatabaseValue(Case::text{"quill", {}}));
  execute(path("big.db"), "UPDATE n SET name = 'changed' WHERE v = 1");
  // The repeat does not touch the file, even though it has changed since.
  EXPECT_EQ(run(service_.updateCell(rename("pen", "quill"), location(), key)),
            DatabaseValue(Case::text{"quill", {}}));
  EXPECT_EQ(readBytes(path("big.db")).find("quill"), std::string::npos);

  const auto other = qv::Uuid::random();
  const DatabaseError changed = ErrorCase::valueChanged{Case::text{"changed", {}}};
  EXPECT_EQ(run(service_.updateCell(rename("pen", "ink"), location(), other)).error(), changed);
  EXPECT_EQ(run(service_.updateCell(rename("changed", "ink"), location(), other)),
            DatabaseValue(Case::text{"ink", {}}));
}

// The agent stopping while an edit's answer is on its way destroys the coroutine that waited for it;
// the edit was written, so its repeat is answered from the ledger instead of waiting for ever.
TEST_F(SQLiteDatabaseServiceTest, AnEditWhoseCoroutineIsDestroyedIsStillRemembered) {
  auto ledger = std::make_shared<CellEditLedger>();
  const auto key = qv::Uuid::random();
  {
    // The edit's coroutine runs on a context of its own, never run after the write: destroying it
    // destroys the coroutine. The executor lives on the test's context.
    asio::io_context doomed;
    SQLiteDatabaseService service(
        concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.doomed", 1), ledger);
    auto edit =
        concurrency::testing::start(doomed, service.updateCell(rename("pen", "quill"), location(), key));
    concurrency::testing::drain(doomed);
    // The executor's side ends once the job has written and its answer has been posted to `doomed`.
    for (int step = 0; step < 500 && readBytes(path("big.db")).find("quill") == std::string::npos; ++step) {
      concurrency::testing::drain(context_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int step = 0; step < 10; ++step) {
      concurrency::testing::drain(context_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(edit->done());
  }
  SQLiteDatabaseService service(
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.after", 1), ledger);
  execute(path("big.db"), "UPDATE n SET name = 'changed' WHERE v = 1");
  EXPECT_EQ(run(service.updateCell(rename("pen", "quill"), location(), key)),
            DatabaseValue(Case::text{"quill", {}}));
}

}  // namespace
}  // namespace qv::databases::test
