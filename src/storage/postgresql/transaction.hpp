#pragma once

#include "storage/postgresql/pool.hpp"
#include "storage/postgresql/statement.hpp"

namespace kindrel::storage::postgresql {

// One explicit transaction on a leased connection: begun by Begin, kept by Commit, rolled back when
// it ends in any other way. A connection whose rollback fails is not handed back to the pool, so
// no later statement can run inside what is left of the transaction.
class Transaction {
 public:
  explicit Transaction(Lease& lease) : lease_(lease) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  DbResult<void> Begin();
  // Begins and runs `first` in the same round trip; a failure to begin is the error, else one
  // answer per statement, as ExecuteTogether gives them.
  DbResult<std::vector<DbResult<ResultPtr>>> Begin(std::span<Pipelined> first);
  DbResult<void> Commit();
  // Runs `last` and commits in the same round trip: a failure of one of them is the error, and the
  // transaction is then rolled back (as it ends), never committed.
  DbResult<void> Commit(std::span<Pipelined> last);
  DbResult<ResultPtr> Execute(const std::string& sql, Params& params) const;

 private:
  Lease& lease_;
  bool open_ = false;
};

}  // namespace kindrel::storage::postgresql
