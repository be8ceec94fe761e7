#include "storage/postgresql/statement.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <libpq-events.h>

#include "storage/postgresql/pool.hpp"
#include "support/thread_annotations.hpp"

namespace kindrel::storage::postgresql {
namespace {

constexpr std::string_view kUniqueViolation = "23505";

// SQLSTATE 57014: the statement was cancelled, by the statement time-out or an administrator.
constexpr std::string_view kQueryCanceled = "57014";

// SQLSTATE classes of a server that is going away or cannot take the statement now.
bool ServerUnavailable(std::string_view sqlstate) {
  return sqlstate.starts_with("08") || sqlstate.starts_with("53") || sqlstate.starts_with("57P") ||
         sqlstate == kQueryCanceled;
}

ErrorCode CodeOf(std::string_view sqlstate) {
  if (sqlstate == kUniqueViolation) return ErrorCode::kAlreadyExists;
  if (ServerUnavailable(sqlstate)) return ErrorCode::kUnavailable;
  return ErrorCode::kInternal;
}
constexpr std::string_view kNullColumn = "NULL";

template <class I>
Result<I> ParseInteger(std::string_view text) {
  I value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return Fail(Error::Internal(""));
  return value;
}

}  // namespace

Params& Params::Text(std::string_view value) {
  values_.emplace_back(value);
  return *this;
}

Params& Params::Int(int64_t value) {
  values_.push_back(std::to_string(value));
  return *this;
}

Params& Params::Bool(bool value) {
  values_.emplace_back(value ? "true" : "false");
  return *this;
}

Params& Params::Double(double value) {
  if (std::isnan(value)) {
    values_.emplace_back("NaN");
  } else if (std::isinf(value)) {
    values_.emplace_back(value > 0 ? "Infinity" : "-Infinity");
  } else {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);  // shortest text that reads back the same
    values_.emplace_back(buf, res.ptr);
  }
  return *this;
}

Params& Params::TextArray(std::span<const std::string> values) {
  // Every element quoted, so no text (an empty one, NULL, one with a comma or a brace) is taken
  // for anything but itself.
  std::string literal = "{";
  for (const std::string& v : values) {
    if (literal.size() > 1) literal.push_back(',');
    literal.push_back('"');
    for (char c : v) {
      if (c == '"' || c == '\\') literal.push_back('\\');
      literal.push_back(c);
    }
    literal.push_back('"');
  }
  literal.push_back('}');
  values_.push_back(std::move(literal));
  return *this;
}

const char* const* Params::values() {
  pointers_.clear();
  for (const auto& v : values_) pointers_.push_back(v.c_str());
  return pointers_.data();
}

DbError ResultError(const PGresult* result, const PGconn* conn) {
  const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* code = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (primary == nullptr) {
    // Reported by the client itself (a lost connection, say): its own message.
    std::string text = result != nullptr ? PQresultErrorMessage(result) : "";
    if (text.empty()) return DbError{Error(ErrorCode::kUnavailable, ConnectionError(conn))};
    return DbError{Error(ErrorCode::kUnavailable, OneLine(text))};
  }
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  std::string text;
  if (severity != nullptr) text.append(severity).append(": ");
  text.append(primary);
  if (code != nullptr) text.append(" (SQLSTATE ").append(code).append(")");
  return DbError{Error(CodeOf(code != nullptr ? code : ""), std::move(text))};
}

DbError Unreachable(const Error& cause) { return DbError{Error(ErrorCode::kUnavailable, cause.message())}; }

namespace {

// The server has no such prepared statement (it was dropped from under us), or the plan it keeps
// no longer fits the tables (a column changed its type).
constexpr std::string_view kNoSuchStatement = "26000";
constexpr std::string_view kPlanChanged = "0A000";

// Every statement text gets a name of its own, "kindrel_<n>", the same on every connection.
class StatementNames {
 public:
  std::string NameOf(const std::string& sql) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    auto [it, added] = ids_.try_emplace(sql, ids_.size());
    return "kindrel_" + std::to_string(it->second);
  }

 private:
  Mutex mu_;
  std::unordered_map<std::string, size_t> ids_ GUARDED_BY(mu_);
};

// The statements prepared on each connection, kept with the connection itself: created with its
// first preparation, emptied when the connection is reset (its new server process has none) and
// freed when it is closed, however and by whom. A connection opened later at a closed one's address
// starts with none.
int PreparedEvents(PGEventId event, void* info, void* pass_through);

std::unordered_set<std::string>* PreparedOn(const PGconn* conn) {
  return static_cast<std::unordered_set<std::string>*>(PQinstanceData(conn, &PreparedEvents));
}

int PreparedEvents(PGEventId event, void* info, void*) {
  if (event == PGEVT_CONNRESET) {
    if (auto* names = PreparedOn(static_cast<PGEventConnReset*>(info)->conn)) names->clear();
  } else if (event == PGEVT_CONNDESTROY) {
    delete PreparedOn(static_cast<PGEventConnDestroy*>(info)->conn);
  }
  return 1;
}

// The statements prepared on `conn`, made ready to be kept with it the first time; null when the
// connection cannot keep them (the client is out of memory), and statements then run unprepared.
// A connection serves one thread at a time: what it holds needs no lock.
std::unordered_set<std::string>* KeptOn(PGconn* conn) {
  if (auto* names = PreparedOn(conn)) return names;
  if (PQregisterEventProc(conn, &PreparedEvents, "kindrel prepared statements", nullptr) == 0) return nullptr;
  auto names = std::make_unique<std::unordered_set<std::string>>();
  if (PQsetInstanceData(conn, &PreparedEvents, names.get()) == 0) return nullptr;
  return names.release();
}

StatementNames& Names() {
  static StatementNames names;
  return names;
}

DbResult<ResultPtr> Answer(ResultPtr result, const PGconn* conn) {
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return result;
  return std::unexpected(ResultError(result.get(), conn));
}

DbResult<ResultPtr> ExecuteUnnamed(PGconn* conn, const std::string& sql, Params& params) {
  return Answer(
      ResultPtr(PQexecParams(conn, sql.c_str(), params.count(), nullptr, params.values(), nullptr, nullptr, 0)), conn);
}

bool Failed(const PGresult* result, std::string_view code) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr && state == code;
}

}  // namespace

// Each statement is parsed and planned once per connection: prepared under its name the first time
// it runs there, then only executed. A statement that cannot be prepared (its table is missing, say)
// fails as it would have: outside a transaction it runs as it is; inside one, where the failure has
// ended the transaction, the preparation's error is the statement's own.
namespace {

// The statement's name on `conn`, prepared there the first time; empty when it cannot be prepared
// outside a transaction (it then runs as it is); the preparation's error inside one.
DbResult<std::string> PreparedName(PGconn* conn, const std::string& sql, int param_count) {
  std::string name = Names().NameOf(sql);
  auto* prepared_here = KeptOn(conn);
  if (prepared_here == nullptr) return std::string();
  if (prepared_here->contains(name)) return name;
  const bool in_transaction = PQtransactionStatus(conn) != PQTRANS_IDLE;
  ResultPtr prepared(PQprepare(conn, name.c_str(), sql.c_str(), param_count, nullptr));
  if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    if (in_transaction) return std::unexpected(ResultError(prepared.get(), conn));
    return std::string();
  }
  prepared_here->insert(name);
  return name;
}

}  // namespace

DbResult<ResultPtr> Execute(PGconn* conn, const std::string& sql, Params& params) {
  auto prepared = PreparedName(conn, sql, params.count());
  if (!prepared) return std::unexpected(prepared.error());
  if (prepared->empty()) return ExecuteUnnamed(conn, sql, params);
  const std::string& name = *prepared;
  ResultPtr result(PQexecPrepared(conn, name.c_str(), params.count(), params.values(), nullptr, nullptr, 0));
  if ((Failed(result.get(), kNoSuchStatement) || Failed(result.get(), kPlanChanged)) &&
      PQtransactionStatus(conn) == PQTRANS_IDLE) {
    // Prepared again on the next run; this one runs as it is.
    if (auto* names = PreparedOn(conn)) names->erase(name);
    ResultPtr dropped(PQexec(conn, ("DEALLOCATE " + name).c_str()));
    return ExecuteUnnamed(conn, sql, params);
  }
  return Answer(std::move(result), conn);
}

std::vector<DbResult<ResultPtr>> ExecuteTogether(Lease& lease, std::span<Pipelined> statements) {
  PGconn* conn = lease.get();
  std::vector<DbResult<ResultPtr>> out;
  out.reserve(statements.size());
  auto answer_rest = [&](const DbError& e) {
    while (out.size() < statements.size()) out.push_back(std::unexpected(e));
  };
  // Prepared first, one by one, as Execute prepares: only the first time on this connection. One
  // that cannot be prepared is sent as it is and fails (or not) in its place.
  std::vector<std::string> names;
  names.reserve(statements.size());
  for (auto& s : statements) {
    auto name = PreparedName(conn, *s.sql, s.params.count());
    if (!name) {  // inside a transaction the failure has ended it: it is every statement's answer
      answer_rest(name.error());
      return out;
    }
    names.push_back(std::move(*name));
  }
  if (PQenterPipelineMode(conn) == 0) {
    answer_rest(ResultError(nullptr, conn));
    lease.MarkBroken();
    return out;
  }
  bool sent = true;
  for (size_t i = 0; i < statements.size() && sent; ++i) {
    Params& params = statements[i].params;
    sent = names[i].empty()
               ? PQsendQueryParams(conn, statements[i].sql->c_str(), params.count(), nullptr, params.values(), nullptr,
                                   nullptr, 0) != 0
               : PQsendQueryPrepared(conn, names[i].c_str(), params.count(), params.values(), nullptr, nullptr, 0) != 0;
  }
  if (!sent || PQpipelineSync(conn) == 0) {
    answer_rest(ResultError(nullptr, conn));
    lease.MarkBroken();
    return out;
  }
  // After a failure the server skips the statements up to the sync: each is answered with that
  // failure, the reason it did not run.
  std::optional<DbError> failed;
  for (size_t i = 0; i < statements.size(); ++i) {
    ResultPtr result(PQgetResult(conn));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (result && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)) {
      out.push_back(std::move(result));
    } else if (result && status == PGRES_FATAL_ERROR) {
      // A statement prepared here before whose plan no longer fits, or that the server dropped:
      // the connection is not reused, so the next one prepares it afresh.
      if (Failed(result.get(), kNoSuchStatement) || Failed(result.get(), kPlanChanged)) lease.MarkBroken();
      DbError e = ResultError(result.get(), conn);
      if (!failed) failed = e;
      out.push_back(std::unexpected(std::move(e)));
    } else if (result && status == PGRES_PIPELINE_ABORTED && failed) {
      out.push_back(std::unexpected(*failed));
    } else {
      answer_rest(ResultError(result.get(), conn));  // the connection broke: no answer of its own
      lease.MarkBroken();
      return out;
    }
    result.reset();
    if (ResultPtr end(PQgetResult(conn)); end != nullptr) {  // each statement's results end with a null
      lease.MarkBroken();
      return out;
    }
  }
  ResultPtr sync(PQgetResult(conn));
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn) == 0) lease.MarkBroken();
  return out;
}

void RowReader::Unreadable(int column, std::string_view expected) {
  if (error_) return;
  const char* name = PQfname(result_, column);
  std::string text = "reading column ";
  text += name != nullptr ? name : std::to_string(column);
  text += ": ";
  if (PQgetisnull(result_, row_, column)) {
    text.append(kNullColumn).append(" where ").append(expected).append(" is expected");
  } else {
    text.append("\"").append(PQgetvalue(result_, row_, column)).append("\" is not ").append(expected);
  }
  error_ = Error::Internal(std::move(text));
}

const char* RowReader::Value(int column, std::string_view expected) {
  if (error_) return nullptr;
  if (PQgetisnull(result_, row_, column)) {
    Unreadable(column, expected);
    return nullptr;
  }
  return PQgetvalue(result_, row_, column);
}

std::string_view RowReader::Text(int column) {
  column += first_;
  const char* v = Value(column, "text");
  if (v == nullptr) return {};
  return std::string_view(v, static_cast<size_t>(PQgetlength(result_, row_, column)));
}

int32_t RowReader::Int32(int column) {
  column += first_;
  const char* v = Value(column, "a 32-bit integer");
  if (v == nullptr) return 0;
  auto n = ParseInteger<int32_t>(v);
  if (!n) Unreadable(column, "a 32-bit integer");
  return n.value_or(0);
}

int64_t RowReader::Int64(int column) {
  column += first_;
  const char* v = Value(column, "a 64-bit integer");
  if (v == nullptr) return 0;
  auto n = ParseInteger<int64_t>(v);
  if (!n) Unreadable(column, "a 64-bit integer");
  return n.value_or(0);
}

bool RowReader::Bool(int column) {
  column += first_;
  const char* v = Value(column, "a boolean");
  if (v == nullptr) return false;
  if (v[0] == 't' && v[1] == '\0') return true;
  if (v[0] == 'f' && v[1] == '\0') return false;
  Unreadable(column, "a boolean");
  return false;
}

double RowReader::Double(int column) {
  column += first_;
  const char* v = Value(column, "a number");
  if (v == nullptr) return 0;
  const std::string_view text(v);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) Unreadable(column, "a number");
  return value;
}

Result<void> RowReader::status() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace kindrel::storage::postgresql

namespace kindrel::storage::postgresql {

DbResult<ResultPtr> Run(ConnectionPool& pool, const std::string& sql, Params& params) {
  auto lease = pool.Acquire();
  if (!lease) return std::unexpected(Unreachable(lease.error()));
  return Execute(lease->get(), sql, params);
}

}  // namespace kindrel::storage::postgresql

namespace kindrel::storage::postgresql {
namespace {

// Statements sent before their answers are read: small enough that neither side's socket buffer
// fills while the other is not reading.
constexpr size_t kPipelineBatch = 32;

// Reads up to the sync that ends one statement's segment; false when that end does not come (the
// connection broke, or the exchange is off its course).
bool SkipToSync(PGconn* conn) {
  int empty = 0;
  while (empty < 2) {
    ResultPtr r(PQgetResult(conn));
    if (!r) {
      if (PQstatus(conn) != CONNECTION_OK) return false;
      ++empty;  // the end of one statement's results
      continue;
    }
    empty = 0;
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) return true;
  }
  return false;
}

// Sends the statements from `out.size()` on and reads their answers into `out`; stops early,
// leaving the connection unusable, when the exchange cannot go on. A statement is only answered
// here with its own result or the server's error for it, or, when the connection is lost while
// it runs, the client's error.
void Exchange(PGconn* conn, std::vector<Pipelined>& statements, std::vector<DbResult<ResultPtr>>& out) {
  if (PQenterPipelineMode(conn) == 0) return;
  while (out.size() < statements.size()) {
    const size_t start = out.size();
    const size_t end = std::min(statements.size(), start + kPipelineBatch);
    for (size_t i = start; i < end; ++i) {
      Params& params = statements[i].params;
      if (PQsendQueryParams(conn, statements[i].sql->c_str(), params.count(), nullptr, params.values(), nullptr,
                            nullptr, 0) == 0 ||
          PQpipelineSync(conn) == 0)
        return;
    }
    for (size_t i = start; i < end; ++i) {
      ResultPtr result(PQgetResult(conn));
      const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_PIPELINE_SYNC;
      if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        out.push_back(std::move(result));
      } else if (status == PGRES_FATAL_ERROR) {
        out.push_back(std::unexpected(ResultError(result.get(), conn)));
        if (PQstatus(conn) != CONNECTION_OK) return;
      } else {
        return;  // no answer of this statement's own
      }
      result.reset();
      if (!SkipToSync(conn)) return;
    }
  }
  PQexitPipelineMode(conn);
}

}  // namespace

std::vector<DbResult<ResultPtr>> RunPipelined(ConnectionPool& pool, std::vector<Pipelined>& statements) {
  std::vector<DbResult<ResultPtr>> out;
  out.reserve(statements.size());
  if (statements.empty()) return out;
  {
    auto lease = pool.Acquire();
    if (!lease) {
      while (out.size() < statements.size()) out.push_back(std::unexpected(Unreachable(lease.error())));
      return out;
    }
    Exchange(lease->get(), statements, out);
    if (out.size() < statements.size() || PQpipelineStatus(lease->get()) != PQ_PIPELINE_OFF) lease->MarkBroken();
  }
  // An exchange cut short leaves the statements it did not answer to be run one at a time, as if
  // never pipelined, each on a connection of its own from the pool.
  for (size_t i = out.size(); i < statements.size(); ++i)
    out.push_back(Run(pool, *statements[i].sql, statements[i].params));
  return out;
}

}  // namespace kindrel::storage::postgresql
