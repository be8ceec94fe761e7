#pragma once

// The open connections of a server, counted against a cap, and those waiting idle for a request,
// longest idle first: a new connection past the cap takes the place of the longest idle one, and is
// refused only when every connection is busy with a request.
//
// Each connection is counted under an account: "" from its acceptance, the account its door gives a
// request (for the REST door, the operator owning its key) once a request has brought one. The
// connections without an account share a small allowance of their own, and each account has a cap
// of its own, so that neither a flood of silent connections nor one account's connections fill the
// server. A new connection past an allowance takes the place of
// the longest idle one of the same account.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "support/thread_annotations.hpp"

namespace kindrel::httpd {

class IdleConnection {
 public:
  virtual ~IdleConnection() = default;
  // Called from any thread on a connection chosen to make room; it closes if it is still idle.
  virtual void Evict() = 0;

 private:
  friend class ConnectionRegistry;
  // Touched only by the registry, under its lock (which an annotation here cannot name).
  bool listed_ = false;
  std::string account_;
  std::list<std::weak_ptr<IdleConnection>>::iterator at_;
};

struct ConnectionCaps {
  std::size_t total = 4096;
  std::size_t per_operator = 4096;  // connections of one account (for the REST door, one operator's keys)
  std::size_t keyless = 4096;       // connections that have brought no account yet
};

class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(std::size_t cap) : ConnectionRegistry(ConnectionCaps{cap, cap, cap}) {}
  explicit ConnectionRegistry(ConnectionCaps caps);

  // Counts in one more connection without an account, evicting the longest idle one to make room when
  // a cap is reached; false when there is none to evict (the new one is then refused).
  bool TryOpen() EXCLUDES(mu_);
  // The busy connection has brought a request of `account`: it is counted there from now on, evicting
  // that account's longest idle connection when its cap is reached. False when the cap is reached
  // with none idle: the connection stays counted without an account and must close.
  bool Identify(IdleConnection& connection, const std::string& account) EXCLUDES(mu_);
  // A connection counted in by TryOpen has closed.
  void Closed(IdleConnection& connection) EXCLUDES(mu_);

  // Lists the connection as idle; false once draining, when it must close instead of waiting.
  bool MarkIdle(const std::shared_ptr<IdleConnection>& connection) EXCLUDES(mu_);
  void MarkBusy(IdleConnection& connection) EXCLUDES(mu_);
  // From now on no connection waits idle: those idle now are evicted, and MarkIdle refuses the others.
  void BeginDrain() EXCLUDES(mu_);
  bool Draining() const EXCLUDES(mu_);

  std::size_t Open() const EXCLUDES(mu_);
  // Connections counted under `account` ("" for those without one).
  std::size_t OpenOf(const std::string& account) const EXCLUDES(mu_);

 private:
  struct Account {
    std::size_t open = 0;
    std::list<std::weak_ptr<IdleConnection>> idle;  // longest idle first
  };
  void Unlist(IdleConnection& connection) REQUIRES(mu_);
  // The longest idle connection of `account`, taken off its list; null when none.
  std::shared_ptr<IdleConnection> TakeIdle(Account& account) REQUIRES(mu_);
  void Forget(const std::string& name) REQUIRES(mu_);

  const ConnectionCaps caps_;
  mutable Mutex mu_;
  std::size_t open_ GUARDED_BY(mu_) = 0;
  bool draining_ GUARDED_BY(mu_) = false;
  std::unordered_map<std::string, Account> accounts_ GUARDED_BY(mu_);
};

}  // namespace kindrel::httpd
