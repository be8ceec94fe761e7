#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

#include "support/error.hpp"

namespace kindrel::storage::postgresql {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// A failure of the database itself: the connection, or the server refusing the statement.
// Its error's code tells a repeated key (already exists) and a database that cannot be reached
// (unavailable) from the rest (internal).
struct DbError {
  Error error;
};
template <class T>
using DbResult = std::expected<T, DbError>;

// Positional parameters, all sent as text with their types left to the server, so the same
// statements serve uuid or text ID columns and json or jsonb columns.
class Params {
 public:
  Params& Text(std::string_view value);
  Params& Int(int64_t value);
  Params& Bool(bool value);
  Params& Double(double value);
  // An array of texts, for `= ANY($n)`; its element type is left to the server as well.
  Params& TextArray(std::span<const std::string> values);

  int count() const { return static_cast<int>(values_.size()); }
  // Valid until the next change.
  const char* const* values();

 private:
  std::vector<std::string> values_;
  std::vector<const char*> pointers_;
};

// The client's text for a failed result: for a server error its severity, message and SQLSTATE.
// The code comes from the SQLSTATE, or is unavailable when the client itself failed (a lost connection).
DbError ResultError(const PGresult* result, const PGconn* conn);

// A connection that could not be had from the pool.
DbError Unreachable(const Error& cause);

// Runs one statement on `conn` and waits for its whole result.
DbResult<ResultPtr> Execute(PGconn* conn, const std::string& sql, Params& params);

// One statement of a pipelined exchange.
struct Pipelined {
  const std::string* sql;
  Params params;
};
class Lease;
// Runs dependent statements on a leased connection in one round trip: each prepared as Execute
// prepares it, then all sent at once and their answers read in order. They run one after the other
// in the connection's transaction (or in one implicit transaction of their own); once one fails
// the server skips the rest, which are answered with that failure. The lease is marked broken
// when the exchange leaves the connection unfit for reuse. One answer per statement.
std::vector<DbResult<ResultPtr>> ExecuteTogether(Lease& lease, std::span<Pipelined> statements);

// Reads the text-format columns of one row, meant to be read in the statement's column order.
// A NULL, or text that is not of the column's type, is an error naming the column; the first such
// error is kept and the reads after it give zero values.
class RowReader {
 public:
  // Columns are counted from `first_column` on, for a row that holds several records side by side.
  RowReader(const PGresult* result, int row, int first_column = 0) : result_(result), row_(row), first_(first_column) {}
  std::string_view Text(int column);
  int32_t Int32(int column);
  int64_t Int64(int column);
  bool Bool(int column);
  double Double(int column);
  // The first column that could not be read, if any.
  Result<void> status() const;

 private:
  const char* Value(int column, std::string_view expected);
  void Unreadable(int column, std::string_view expected);
  const PGresult* result_;
  int row_;
  int first_;
  std::optional<Error> error_;
};

}  // namespace kindrel::storage::postgresql

namespace kindrel::storage::postgresql {
class ConnectionPool;
// Takes a connection from the pool, runs one statement on it and hands the connection back.
DbResult<ResultPtr> Run(ConnectionPool& pool, const std::string& sql, Params& params);

// Runs independent read-only statements on one connection, sent in batches without waiting for
// each answer, so a batch costs one round trip instead of one per statement. Each statement ends
// its own implicit transaction, so one that fails leaves the others untouched. Gives one result
// per statement, in their order. When the exchange is cut short (the connection breaks, say), the
// statements it did not answer are run one at a time as Run would, so each gets the answer or the
// error it would have had on its own.
std::vector<DbResult<ResultPtr>> RunPipelined(ConnectionPool& pool, std::vector<Pipelined>& statements);
}  // namespace kindrel::storage::postgresql
