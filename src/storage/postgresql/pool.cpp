/*
 * Lends libpq connections to concurrent callers and keeps their number within a bound. Acquire
 * reuses an idle connection, opens one, or waits on freed_; a Lease's end leads to Release, which
 * returns or closes the connection and wakes a waiter. The mutex guards the idle list and the
 * counts but is let go during health checks, connecting and closing, so open_ keeps counting a
 * connection meanwhile. A thread-local PoolCaller, set by scopes that nest, limits how many
 * callers of one account may wait.
 */
#include "storage/postgresql/pool.hpp"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "metrics/metrics.hpp"
#include "storage/postgresql/connection_string.hpp"

namespace kindrel::storage::postgresql {
namespace {

// libpq's notices (and the server's farewell on shutdown) are not ours to print on standard error.
void IgnoreNotice(void*, const char*) {}

// An idle connection has nothing to read: anything readable is the server closing it (a restart,
// an administrator's termination) or a stray message, which libpq then takes in.
bool Healthy(PGconn* conn) {
  if (PQstatus(conn) != CONNECTION_OK) return false;
  // With a zero timeout poll only looks and does not block, so the check costs no round trip.
  pollfd pfd{PQsocket(conn), POLLIN, 0};
  if (pfd.fd < 0) return false;
  const int ready = poll(&pfd, 1, 0);
  if (ready < 0) return false;
  if (ready == 0) return true;
  if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  if (PQconsumeInput(conn) == 0) return false;
  while (PGnotify* n = PQnotifies(conn)) PQfreemem(n);
  // Reading the input may itself reveal the closed connection, so the status is asked again; a
  // connection still busy with a result is not reused either.
  return PQstatus(conn) == CONNECTION_OK && PQisBusy(conn) == 0;
}

thread_local PoolCaller* current_caller = nullptr;

}  // namespace

// Remembers the caller it replaces, so nested scopes must end in reverse order, on the thread that
// opened them.
PoolCallerScope::PoolCallerScope(PoolCaller& caller) : outer_(current_caller) { current_caller = &caller; }
PoolCallerScope::~PoolCallerScope() { current_caller = outer_; }

PoolCaller* CurrentPoolCaller() { return current_caller; }

size_t CallerShareOf(size_t bound, double share) {
  if (share >= 1) return bound;
  // With a bound of 64 a share of 0.5 gives 32; a bound of 1 gives 0, raised to 1, so an account
  // can still wait.
  return std::max<size_t>(1, static_cast<size_t>(static_cast<double>(bound) * std::max(share, 0.0)));
}

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r') {
      // Runs of breaks become one space and leading ones vanish: "a\n\tb\n" gives "a b".
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string ConnectionError(const PGconn* conn) {
  return conn != nullptr ? OneLine(PQerrorMessage(conn)) : std::string("out of memory");
}

Lease::~Lease() {
  if (conn_ != nullptr) pool_->Release(conn_, broken_);
}

ConnectionPool::ConnectionPool(std::string conninfo, std::string password, size_t max_connections,
                               std::chrono::milliseconds acquire_timeout)
    : conninfo_(std::move(conninfo)),
      password_(std::move(password)),
      max_(max_connections == 0 ? 1 : max_connections),
      acquire_timeout_(acquire_timeout) {}

void ConnectionPool::Report() const { metrics::SetPoolState({open_, open_ - idle_.size(), waiting_, max_}); }

ConnectionPool::~ConnectionPool() {
  // Only idle connections are closed here; a Lease points back at the pool and must end before it.
  for (PGconn* c : idle_) PQfinish(c);
}

size_t ConnectionPool::open_connections() const {
  MutexLock lock(mu_);
  return open_;
}

Result<PGconn*> ConnectionPool::Open() {
  PGconn* conn = PQconnectdb(conninfo_.c_str());
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    std::string message = Redact(ConnectionError(conn), password_);
    // A failed connection object still has to be freed, after its message has been copied.
    if (conn != nullptr) PQfinish(conn);
    return Fail(Error::Unavailable(std::move(message)));
  }
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  return conn;
}

Result<Lease> ConnectionPool::Acquire() {
  // Fixed once, so being woken without finding a connection does not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + acquire_timeout_;
  MutexLock lock(mu_);
  for (;;) {
    while (!idle_.empty()) {
      PGconn* conn = idle_.back();
      idle_.pop_back();
      Report();
      lock.Unlock();
      if (Healthy(conn)) return Lease(this, conn);
      PQfinish(conn);
      lock.Lock();
      // Lowered only after closing, so the bound holds meanwhile.
      --open_;
      Report();
    }
    if (open_ < max_) {
      ++open_;  // reserved while connecting, so the bound holds
      Report();
      lock.Unlock();
      auto conn = Open();
      if (conn) return Lease(this, *conn);
      lock.Lock();
      --open_;
      Report();
      // The reserved slot is free again and another waiter may try it.
      freed_.notify_one();
      return std::unexpected(conn.error());
    }
    // Every connection is busy (statements held up by a lock, say): the caller fails rather than
    // queueing without end.
    PoolCaller* caller = current_caller;
    size_t* waiting_of = nullptr;
    if (caller != nullptr) {
      const size_t bound = std::max<size_t>(caller->max_waiting, 1);
      const size_t share = CallerShareOf(bound, caller->share);
      waiting_of = &waiting_by_account_[caller->account];
      if (waiting_ >= bound || *waiting_of >= share) {
        // The lookup above created an entry; a refusal must not leave it behind at zero.
        if (*waiting_of == 0) waiting_by_account_.erase(caller->account);
        caller->refused = true;
        return Fail(Error::Unavailable(std::string(kTooManyWaiting)));
      }
      ++*waiting_of;
    }
    ++waiting_;
    Report();
    const bool timed_out = lock.WaitUntil(freed_, deadline) == std::cv_status::timeout;
    --waiting_;
    if (caller != nullptr) {
      auto it = waiting_by_account_.find(caller->account);
      if (it != waiting_by_account_.end() && --it->second == 0) waiting_by_account_.erase(it);
    }
    Report();
    // A timeout that coincides with a freed connection or slot goes round once more instead of
    // failing.
    if (timed_out && idle_.empty() && open_ >= max_) {
      return Fail(Error::Unavailable(std::string(kAcquireTimedOut) + std::to_string(acquire_timeout_.count()) + " ms"));
    }
  }
}

void ConnectionPool::Release(PGconn* conn, bool broken) {
  // A connection left inside a transaction is closed, so its state cannot reach the next caller.
  const bool reusable = !broken && PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE;
  if (!reusable) PQfinish(conn);
  MutexLock lock(mu_);
  if (reusable) idle_.push_back(conn);
  else --open_;
  Report();
  // Closing also frees a slot, so a waiter is woken in both cases.
  freed_.notify_one();
}

}  // namespace kindrel::storage::postgresql
