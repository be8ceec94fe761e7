#include "storage/postgresql/statement.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "storage/postgresql/pool.hpp"
#include "storage/storage.hpp"

namespace kindrel::storage::postgresql {
namespace {

constexpr std::string_view kUniqueViolation = "23505";
constexpr std::string_view kNullColumn = "NULL";

template <class I>
Result<I> ParseInteger(std::string_view text) {
  I value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return Fail("");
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
    if (text.empty()) return DbError{Error(ConnectionError(conn))};
    return DbError{Error(OneLine(text))};
  }
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  std::string text;
  if (severity != nullptr) text.append(severity).append(": ");
  text.append(primary);
  if (code != nullptr) text.append(" (SQLSTATE ").append(code).append(")");
  const bool duplicate = code != nullptr && code == kUniqueViolation;
  // Callers recognise a repeated key by these words, whatever language the server speaks.
  if (duplicate && text.find(kDuplicateKey) == std::string::npos) text.append(" (").append(kDuplicateKey).append(")");
  return DbError{Error(std::move(text)), duplicate || text.find(kDuplicateKey) != std::string::npos};
}

DbResult<ResultPtr> Execute(PGconn* conn, const std::string& sql, Params& params) {
  ResultPtr result(PQexecParams(conn, sql.c_str(), params.count(), nullptr, params.values(), nullptr, nullptr, 0));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return result;
  return std::unexpected(ResultError(result.get(), conn));
}

Error Row::Unreadable(int column, std::string_view expected) const {
  const char* name = PQfname(result_, column);
  std::string text = "reading column ";
  text += name != nullptr ? name : std::to_string(column);
  text += ": ";
  if (PQgetisnull(result_, row_, column)) {
    text.append(kNullColumn).append(" where ").append(expected).append(" is expected");
  } else {
    text.append("\"").append(PQgetvalue(result_, row_, column)).append("\" is not ").append(expected);
  }
  return Error(std::move(text));
}

Result<std::string_view> Row::Text(int column) const {
  if (PQgetisnull(result_, row_, column)) return std::unexpected(Unreadable(column, "text"));
  return std::string_view(PQgetvalue(result_, row_, column), static_cast<size_t>(PQgetlength(result_, row_, column)));
}

Result<int32_t> Row::Int32(int column) const {
  if (PQgetisnull(result_, row_, column)) return std::unexpected(Unreadable(column, "a 32-bit integer"));
  auto v = ParseInteger<int32_t>(PQgetvalue(result_, row_, column));
  if (!v) return std::unexpected(Unreadable(column, "a 32-bit integer"));
  return *v;
}

Result<int64_t> Row::Int64(int column) const {
  if (PQgetisnull(result_, row_, column)) return std::unexpected(Unreadable(column, "a 64-bit integer"));
  auto v = ParseInteger<int64_t>(PQgetvalue(result_, row_, column));
  if (!v) return std::unexpected(Unreadable(column, "a 64-bit integer"));
  return *v;
}

Result<bool> Row::Bool(int column) const {
  const std::string_view v = PQgetisnull(result_, row_, column) ? "" : PQgetvalue(result_, row_, column);
  if (v == "t") return true;
  if (v == "f") return false;
  return std::unexpected(Unreadable(column, "a boolean"));
}

Result<double> Row::Double(int column) const {
  if (PQgetisnull(result_, row_, column)) return std::unexpected(Unreadable(column, "a number"));
  const std::string_view text = PQgetvalue(result_, row_, column);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::unexpected(Unreadable(column, "a number"));
  return value;
}

}  // namespace kindrel::storage::postgresql
