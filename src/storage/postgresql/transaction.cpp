#include "storage/postgresql/transaction.hpp"

namespace kindrel::storage::postgresql {
namespace {

const std::string kBegin = "BEGIN";
const std::string kCommit = "COMMIT";
const std::string kRollback = "ROLLBACK";

}  // namespace

Transaction::~Transaction() {
  if (!open_) return;
  Params none;
  if (!postgresql::Execute(lease_.get(), kRollback, none)) lease_.MarkBroken();
}

DbResult<void> Transaction::Begin() {
  Params none;
  auto begun = postgresql::Execute(lease_.get(), kBegin, none);
  if (!begun) return std::unexpected(begun.error());
  open_ = true;
  return {};
}

DbResult<std::vector<DbResult<ResultPtr>>> Transaction::Begin(std::span<Pipelined> first) {
  std::vector<Pipelined> statements;
  statements.reserve(first.size() + 1);
  statements.push_back({&kBegin, {}});
  for (auto& s : first) statements.push_back(std::move(s));
  auto answers = ExecuteTogether(lease_, statements);
  // Begun, the transaction stays open whatever its statements did: the rollback at its end is due.
  if (!answers.front()) return std::unexpected(answers.front().error());
  open_ = true;
  answers.erase(answers.begin());
  return answers;
}

DbResult<void> Transaction::Commit() {
  Params none;
  // Whatever its outcome, a commit ends the transaction: a refused one has rolled it back.
  auto committed = postgresql::Execute(lease_.get(), kCommit, none);
  open_ = false;
  if (!committed) {
    if (PQstatus(lease_.get()) != CONNECTION_OK || PQtransactionStatus(lease_.get()) != PQTRANS_IDLE)
      lease_.MarkBroken();
    return std::unexpected(committed.error());
  }
  return {};
}

DbResult<void> Transaction::Commit(std::span<Pipelined> last) {
  if (last.empty()) return Commit();
  std::vector<Pipelined> statements;
  statements.reserve(last.size() + 1);
  for (auto& s : last) statements.push_back(std::move(s));
  statements.push_back({&kCommit, {}});
  auto answers = ExecuteTogether(lease_, statements);
  // A statement that failed made the server skip the commit: the transaction is still open, and
  // its end rolls it back.
  for (size_t i = 0; i + 1 < answers.size(); ++i)
    if (!answers[i]) return std::unexpected(answers[i].error());
  auto& committed = answers.back();
  open_ = false;
  if (!committed) {
    if (PQstatus(lease_.get()) != CONNECTION_OK || PQtransactionStatus(lease_.get()) != PQTRANS_IDLE)
      lease_.MarkBroken();
    return std::unexpected(committed.error());
  }
  return {};
}

DbResult<ResultPtr> Transaction::Execute(const std::string& sql, Params& params) const {
  return postgresql::Execute(lease_.get(), sql, params);
}

}  // namespace kindrel::storage::postgresql
