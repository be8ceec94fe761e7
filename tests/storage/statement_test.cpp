// What a connection has prepared goes with it: a connection that replaces a closed or reset one
// prepares its statements again, even inside a transaction, where a statement wrongly taken for
// prepared would fail the transaction.
#include "storage/postgresql/statement.hpp"

#include <libpq-fe.h>

#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/postgres.hpp"
#include "storage/postgresql/pool.hpp"
#include "storage/postgresql/transaction.hpp"

namespace kindrel::storage::postgresql {
namespace {

const std::string kStatement = "SELECT $1::int + 41";

// The session's own count of prepared statements of that text, asked without preparing anything.
int PreparedCount(PGconn* conn) {
  ResultPtr r(PQexec(conn, "SELECT count(*) FROM pg_prepared_statements WHERE statement = 'SELECT $1::int + 41'"));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return -1;
  return std::stoi(PQgetvalue(r.get(), 0, 0));
}

// Runs the statement inside a transaction and gives its answer, or the error's text.
std::string RunInTransaction(PGconn* conn) {
  ResultPtr begin(PQexec(conn, "BEGIN"));
  Params params;
  params.Int(1);
  auto r = Execute(conn, kStatement, params);
  ResultPtr end(PQexec(conn, r ? "COMMIT" : "ROLLBACK"));
  if (!r) return r.error().error.message();
  return PQgetvalue(r->get(), 0, 0);
}

PGconn* Open(const kindrel::testing::PgSettings& pg) {
  PGconn* conn = PQconnectdb(pg.ConnInfo().c_str());
  EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  return conn;
}

// Connections opened and closed in turn: the allocator soon hands a closed connection's memory to a
// later one, which is then known by the same address and must still be taken for new.
TEST(PreparedStatementRegistry, AConnectionInAClosedOnesPlacePreparesAgain) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  std::set<std::uintptr_t> closed;
  int reused = 0;
  for (int i = 0; i < 12; ++i) {
    PGconn* conn = Open(pg);
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
    if (closed.contains(reinterpret_cast<std::uintptr_t>(conn))) ++reused;
    EXPECT_EQ(PreparedCount(conn), 0);
    EXPECT_EQ(RunInTransaction(conn), "42") << "connection " << i;
    EXPECT_EQ(RunInTransaction(conn), "42") << "connection " << i << ", run again as prepared";
    EXPECT_EQ(PreparedCount(conn), 1) << "connection " << i;
    closed.insert(reinterpret_cast<std::uintptr_t>(conn));
    PQfinish(conn);
  }
  RecordProperty("connections_at_a_closed_ones_address", reused);
}

TEST(PreparedStatementRegistry, AResetConnectionPreparesAgain) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  PGconn* conn = Open(pg);
  ASSERT_EQ(RunInTransaction(conn), "42");
  EXPECT_EQ(PreparedCount(conn), 1);

  // The same connection on a new server process, which has prepared nothing.
  PQreset(conn);
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  EXPECT_EQ(PreparedCount(conn), 0);
  EXPECT_EQ(RunInTransaction(conn), "42");
  EXPECT_EQ(PreparedCount(conn), 1);
  PQfinish(conn);
}

// Statements sent with the commit are kept with the transaction, or, when one of them fails, the
// whole transaction is rolled back: nothing of it is kept, and the connection serves again.
TEST(TransactionCommit, StatementsSentWithTheCommitAreKeptOrTheWholeIsRolledBack) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  ConnectionPool pool(pg.ConnInfo(), pg.password, 1);
  const std::string table = "commit_" + kindrel::testing::NewUuid().substr(0, 8);
  const std::string create = "CREATE TABLE " + table + " (n int PRIMARY KEY)";
  const std::string insert = "INSERT INTO " + table + " VALUES ($1)";
  const std::string count = "SELECT count(*) FROM " + table;
  const std::string drop = "DROP TABLE " + table;
  Params none;
  ASSERT_TRUE(postgresql::Run(pool, create, none));
  auto rows = [&] {
    Params p;
    auto r = postgresql::Run(pool, count, p);
    return r ? std::string(PQgetvalue(r->get(), 0, 0)) : r.error().error.message();
  };
  const struct {
    const char* name;
    bool breaks_key;  // the statement sent with the commit repeats the first one's key
    bool kept;
    const char* rows_after;
  } cases[] = {{"kept", false, true, "2"}, {"a failing last statement rolls the first back", true, false, "2"}};
  int first = 10;
  for (const auto& c : cases) {
    {
      auto lease = pool.Acquire();
      ASSERT_TRUE(lease) << c.name;
      Transaction tx(*lease);
      std::vector<Pipelined> begin(1);
      begin[0].sql = &insert;
      begin[0].params.Int(first);
      auto begun = tx.Begin(begin);
      ASSERT_TRUE(begun && (*begun)[0]) << c.name;
      std::vector<Pipelined> last(1);
      last[0].sql = &insert;
      last[0].params.Int(c.breaks_key ? first : first + 1);
      EXPECT_EQ(tx.Commit(last).has_value(), c.kept) << c.name;
    }
    EXPECT_EQ(rows(), c.rows_after) << c.name;
    first += 10;
  }
  ASSERT_TRUE(postgresql::Run(pool, drop, none));
}

}  // namespace
}  // namespace kindrel::storage::postgresql
