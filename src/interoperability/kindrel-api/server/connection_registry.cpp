#include "interoperability/kindrel-api/server/connection_registry.hpp"

#include <vector>

namespace kindrel::rest {

bool ConnectionRegistry::TryOpen() {
  std::shared_ptr<IdleConnection> victim;
  {
    std::lock_guard lock(mu_);
    if (open_ >= cap_) {
      // An entry whose connection is being destroyed is left for its destructor to take out.
      for (auto it = idle_.begin(); it != idle_.end() && !victim; ++it) victim = it->lock();
      if (victim) Unlist(*victim);
    }
    if (open_ >= cap_ && !victim) return false;
    ++open_;
  }
  // The victim leaves the count once it has closed, so the count may pass the cap for a moment.
  if (victim) victim->Evict();
  return true;
}

void ConnectionRegistry::Closed() {
  std::lock_guard lock(mu_);
  if (open_ > 0) --open_;
}

bool ConnectionRegistry::MarkIdle(const std::shared_ptr<IdleConnection>& connection) {
  std::lock_guard lock(mu_);
  if (draining_) return false;
  if (connection->listed_) return true;
  connection->at_ = idle_.insert(idle_.end(), connection);
  connection->listed_ = true;
  return true;
}

void ConnectionRegistry::BeginDrain() {
  std::vector<std::shared_ptr<IdleConnection>> idle;
  {
    std::lock_guard lock(mu_);
    draining_ = true;
    for (auto& listed : idle_)
      if (auto connection = listed.lock()) idle.push_back(std::move(connection));
  }
  for (auto& connection : idle) connection->Evict();
}

bool ConnectionRegistry::Draining() const {
  std::lock_guard lock(mu_);
  return draining_;
}

void ConnectionRegistry::MarkBusy(IdleConnection& connection) {
  std::lock_guard lock(mu_);
  Unlist(connection);
}

std::size_t ConnectionRegistry::Open() const {
  std::lock_guard lock(mu_);
  return open_;
}

void ConnectionRegistry::Unlist(IdleConnection& connection) {
  if (!connection.listed_) return;
  idle_.erase(connection.at_);
  connection.listed_ = false;
}

}  // namespace kindrel::rest
