#pragma once

// The open connections of the REST door, counted against a cap, and those waiting idle for a request,
// longest idle first: a new connection past the cap takes the place of the longest idle one, and is
// refused only when every connection is busy with a request.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace kindrel::rest {

class IdleConnection {
 public:
  virtual ~IdleConnection() = default;
  // Called from any thread on a connection chosen to make room; it closes if it is still idle.
  virtual void Evict() = 0;

 private:
  friend class ConnectionRegistry;
  bool listed_ = false;
  std::list<std::weak_ptr<IdleConnection>>::iterator at_;
};

class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(std::size_t cap) : cap_(cap) {}

  // Counts in one more connection, evicting the longest idle one when the cap is reached; false when
  // the cap is reached and no connection is idle (the new one is then refused).
  bool TryOpen();
  // A connection counted in by TryOpen has closed.
  void Closed();

  // Lists the connection as idle; false once draining, when it must close instead of waiting.
  bool MarkIdle(const std::shared_ptr<IdleConnection>& connection);
  void MarkBusy(IdleConnection& connection);
  // From now on no connection waits idle: those idle now are evicted, and MarkIdle refuses the others.
  void BeginDrain();
  bool Draining() const;

  std::size_t Open() const;

 private:
  void Unlist(IdleConnection& connection);

  const std::size_t cap_;
  mutable std::mutex mu_;
  std::size_t open_ = 0;
  bool draining_ = false;
  std::list<std::weak_ptr<IdleConnection>> idle_;  // longest idle first
};

}  // namespace kindrel::rest
