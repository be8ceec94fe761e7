/*
 * Keeps the counts of open connections per account and picks the idle one that gives way when a
 * cap is reached. TryOpen counts a connection under "", Identify moves it to its account, MarkIdle
 * and MarkBusy list and unlist it in between, and Closed takes it out of the counts. Counts and
 * idle lists change only under mu_, while Evict is called after the lock is released.
 */
#include "httpd/connection_registry.hpp"

#include <algorithm>
#include <vector>

namespace kindrel::httpd {

// A cap of 0 becomes 1, since with 0 the cap would count as reached before the first connection,
// with nothing to evict.
ConnectionRegistry::ConnectionRegistry(ConnectionCaps caps)
    : caps_{std::max<std::size_t>(caps.total, 1), std::max<std::size_t>(caps.per_operator, 1),
            std::max<std::size_t>(caps.keyless, 1)} {}

std::shared_ptr<IdleConnection> ConnectionRegistry::TakeIdle(Account& account) {
  // An entry whose connection is being destroyed is left for its destructor to take out.
  for (auto& listed : account.idle) {
    if (auto connection = listed.lock()) {
      // Off the list at once, so that a second caller cannot choose the same victim before it
      // closes.
      Unlist(*connection);
      return connection;
    }
  }
  return nullptr;
}

bool ConnectionRegistry::TryOpen() {
  // Declared outside the locked block so that Evict, and the release of a last reference, happen
  // without mu_, which a call back into Closed would need.
  std::shared_ptr<IdleConnection> victim;
  {
    MutexLock lock(mu_);
    Account& keyless = accounts_[""];
    if (keyless.open >= caps_.keyless) {
      // A victim from this account frees a place in the total as well, so the total is not tested
      // here.
      victim = TakeIdle(keyless);
      if (!victim) return false;
    } else if (open_ >= caps_.total) {
      // The account with the most connections gives up its longest idle one.
      std::vector<Account*> by_size;
      for (auto& [name, account] : accounts_) by_size.push_back(&account);
      std::sort(by_size.begin(), by_size.end(), [](const Account* a, const Account* b) { return a->open > b->open; });
      // Accounts with nothing idle are passed over: with 5, 3 and 1 open and the 5 all busy, the
      // account with 3 is tried next.
      for (Account* account : by_size)
        if ((victim = TakeIdle(*account))) break;
      if (!victim) return false;
    }
    ++open_;
    ++keyless.open;
  }
  // The victim leaves the count once it has closed, so the count may pass the cap for a moment.
  if (victim) victim->Evict();
  return true;
}

bool ConnectionRegistry::Identify(IdleConnection& connection, const std::string& account) {
  std::shared_ptr<IdleConnection> victim;
  {
    MutexLock lock(mu_);
    if (connection.account_ == account) return true;
    Account& to = accounts_[account];
    if (to.open >= caps_.per_operator) {
      victim = TakeIdle(to);
      if (!victim) {
        Forget(account);
        return false;
      }
    }
    // The entry sits in the old account's list, so it must go before account_ changes.
    Unlist(connection);
    Account& from = accounts_[connection.account_];
    if (from.open > 0) --from.open;
    Forget(connection.account_);
    ++to.open;
    connection.account_ = account;
  }
  if (victim) victim->Evict();
  return true;
}

void ConnectionRegistry::Closed(IdleConnection& connection) {
  MutexLock lock(mu_);
  Unlist(connection);
  if (open_ > 0) --open_;
  Account& account = accounts_[connection.account_];
  if (account.open > 0) --account.open;
  Forget(connection.account_);
}

bool ConnectionRegistry::MarkIdle(const std::shared_ptr<IdleConnection>& connection) {
  MutexLock lock(mu_);
  if (draining_) return false;
  // A connection already listed keeps its place in the order.
  if (connection->listed_) return true;
  auto& idle = accounts_[connection->account_].idle;
  connection->at_ = idle.insert(idle.end(), connection);
  connection->listed_ = true;
  return true;
}

void ConnectionRegistry::BeginDrain() {
  std::vector<std::shared_ptr<IdleConnection>> idle;
  {
    MutexLock lock(mu_);
    // Set under the lock that also covers the collection, so no connection can be listed between
    // the two.
    draining_ = true;
    for (auto& [name, account] : accounts_)
      for (auto& listed : account.idle)
        if (auto connection = listed.lock()) idle.push_back(std::move(connection));
  }
  for (auto& connection : idle) connection->Evict();
}

bool ConnectionRegistry::Draining() const {
  MutexLock lock(mu_);
  return draining_;
}

void ConnectionRegistry::MarkBusy(IdleConnection& connection) {
  MutexLock lock(mu_);
  Unlist(connection);
}

std::size_t ConnectionRegistry::Open() const {
  MutexLock lock(mu_);
  return open_;
}

std::size_t ConnectionRegistry::OpenOf(const std::string& account) const {
  MutexLock lock(mu_);
  auto it = accounts_.find(account);
  return it == accounts_.end() ? 0 : it->second.open;
}

void ConnectionRegistry::Unlist(IdleConnection& connection) {
  if (!connection.listed_) return;
  // List iterators stay valid while other entries come and go, so at_ needs no search.
  accounts_[connection.account_].idle.erase(connection.at_);
  connection.listed_ = false;
}

// An account goes once it has no connection; the one of connections without an account ("") stays.
void ConnectionRegistry::Forget(const std::string& name) {
  if (name.empty()) return;
  auto it = accounts_.find(name);
  if (it != accounts_.end() && it->second.open == 0 && it->second.idle.empty()) accounts_.erase(it);
}

}  // namespace kindrel::httpd
