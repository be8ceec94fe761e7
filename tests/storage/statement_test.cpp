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

}  // namespace
}  // namespace kindrel::storage::postgresql
