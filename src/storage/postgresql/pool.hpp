#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libpq-fe.h>

#include "support/error.hpp"
#include "support/thread_annotations.hpp"

namespace kindrel::storage::postgresql {

class ConnectionPool;

// One connection taken from the pool; handed back when the lease ends. A connection that broke
// while leased is closed instead of being handed back.
class Lease {
 public:
  Lease(ConnectionPool* pool, PGconn* conn) : pool_(pool), conn_(conn) {}
  Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(other.conn_) { other.conn_ = nullptr; }
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease();

  PGconn* get() const { return conn_; }
  // The connection is in a state that must not be reused (an unfinished result stream, say).
  void MarkBroken() { broken_ = true; }

 private:
  ConnectionPool* pool_;
  PGconn* conn_;
  bool broken_ = false;
};

// The cause of a failure to take a connection within the pool's deadline.
inline constexpr std::string_view kAcquireTimedOut = "no database connection free within ";

// The cause of a refusal to wait for a connection: too many callers wait already.
inline constexpr std::string_view kTooManyWaiting = "too many requests waiting for a database connection";

// The cause of a refusal of a large listing: the caller's operator holds its share of their turns.
inline constexpr std::string_view kTooManyLargeListings = "too many large listings of this operator at once";

// The cause of a refusal of a large listing: the memory its answer needs is not left.
inline constexpr std::string_view kNoRoomForListing = "no room for the answer of this listing now";

// Who asks for connections on this thread, as a front door tells around a request it serves. While
// every connection is busy, such a caller waits only when fewer than `max_waiting` callers wait
// already and fewer than `share` of them are of its account; past that it is refused at once, and
// `refused` says so, so that the door answers it as busy rather than as a database failure.
//
// A door that bounds the memory of its answers in flight also tells how to take bytes from that
// budget: a large listing takes what its answer will need before it is built, and is refused (as
// busy) when they are not left; `answer_bytes` counts what was taken, for the door to settle
// against its answer.
struct PoolCaller {
  std::string account = {};
  size_t max_waiting = 64;
  double share = 0.5;
  bool refused = false;
  std::function<bool(size_t)> take_answer_bytes = {};  // unset: nothing is taken
  size_t answer_bytes = 0;
};

// The calling thread's caller, or null when no door told of one.
PoolCaller* CurrentPoolCaller();

// The most of `bound` that one caller's account may hold: its share of it, at least one.
size_t CallerShareOf(size_t bound, double share);

// Makes `caller` the calling thread's caller for its lifetime.
class PoolCallerScope {
 public:
  explicit PoolCallerScope(PoolCaller& caller);
  ~PoolCallerScope();
  PoolCallerScope(const PoolCallerScope&) = delete;
  PoolCallerScope& operator=(const PoolCallerScope&) = delete;

 private:
  PoolCaller* outer_;
};

// Connections opened on demand up to `max_connections`; a caller past the bound waits for a free
// one, but no longer than `acquire_timeout`. Broken connections are dropped and replaced by new
// ones on demand, so the pool recovers by itself once the database is back. Safe for concurrent use.
class ConnectionPool {
 public:
  static constexpr std::chrono::milliseconds kDefaultAcquireTimeout{10000};

  ConnectionPool(std::string conninfo, std::string password, size_t max_connections,
                 std::chrono::milliseconds acquire_timeout = kDefaultAcquireTimeout);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // An idle healthy connection, else a new one while under the bound, else waits for one to be
  // handed back. Fails (as unavailable) with the client's error when a new connection cannot be
  // opened, and with kAcquireTimedOut when none comes free within the deadline. A door's caller past
  // its bound (PoolCaller) fails at once with kTooManyWaiting.
  Result<Lease> Acquire() EXCLUDES(mu_);

  size_t max_connections() const { return max_; }
  // Connections currently open, idle or leased.
  size_t open_connections() const EXCLUDES(mu_);

 private:
  friend class Lease;
  void Release(PGconn* conn, bool broken) EXCLUDES(mu_);
  // Connects without the lock: the other callers go on meanwhile.
  Result<PGconn*> Open() EXCLUDES(mu_);
  // Publishes the counts below to the metrics; called with mu_ held after each change.
  void Report() const REQUIRES(mu_);

  const std::string conninfo_;
  const std::string password_;  // only to keep it out of error texts
  const size_t max_;
  const std::chrono::milliseconds acquire_timeout_;
  mutable Mutex mu_;
  std::condition_variable freed_;
  std::vector<PGconn*> idle_ GUARDED_BY(mu_);
  size_t open_ GUARDED_BY(mu_) = 0;
  size_t waiting_ GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, size_t> waiting_by_account_ GUARDED_BY(mu_);  // callers of a door that wait
};

// libpq's multi-line messages on one line, as log lines and error texts want them.
std::string OneLine(std::string_view text);
// The client's message for a connection, on one line.
std::string ConnectionError(const PGconn* conn);

}  // namespace kindrel::storage::postgresql
