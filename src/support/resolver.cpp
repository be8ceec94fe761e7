/*
 * Runs getaddrinfo, or a lookup passed in, on a pool's worker so that the caller can stop waiting
 * at its deadline. Lookup counts itself under mu_, submits the work, and waits on a Pending that
 * caller and worker share; the worker fills it in, then takes itself off the count. Stop bars new
 * lookups and finishes the pool. SharedResolver is built on first use with the bound held in
 * shared_max_lookups.
 */
#include "support/resolver.hpp"

#include <atomic>
#include <condition_variable>
#include <system_error>

#include "support/http_connection.hpp"

namespace kindrel::http {
namespace {

int SystemLookup(const char* host, const char* port, const addrinfo* hints, addrinfo** found) {
  return getaddrinfo(host, port, hints, found);
}

// One lookup's outcome, shared by its thread and the caller waiting for it.
struct Pending {
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  int rc = 0;
  Addresses found;
};

std::atomic<size_t> shared_max_lookups{kDefaultMaxLookups};
std::atomic<bool> shared_in_use{false};

}  // namespace

// A bound of 0 becomes 1, since 0 would refuse every lookup; the pool gets the same bound as the
// admission check.
Resolver::Resolver(size_t max_lookups, LookupFunction lookup, std::chrono::milliseconds idle_time)
    : max_lookups_(std::max<size_t>(1, max_lookups)),
      lookup_(lookup ? std::move(lookup) : LookupFunction(&SystemLookup)),
      workers_("kindrel-dns", max_lookups_, idle_time) {}

Resolver::~Resolver() { Stop(); }

void Resolver::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  // Runs after mu_ is released: a lookup still running needs mu_ to lower running_, so finishing
  // the pool with it held would deadlock.
  workers_.Finish();
}

size_t Resolver::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

size_t Resolver::Started() const {
  std::lock_guard lock(mu_);
  return started_;
}

Result<Addresses> Resolver::Lookup(const std::string& host, const std::string& port, const addrinfo& hints,
                                   std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return Fail(Error::Unavailable("cannot look up " + host + ": " + std::string(kLookupsStopped)));
    if (running_ >= max_lookups_)
      return Fail(Error::Unavailable("cannot look up " + host + ": " + std::string(kTooManyLookups)));
    ++running_;
    ++started_;
  }
  auto pending = std::make_shared<Pending>();
  // Every lookup admitted has a worker of its own: there are as many workers as lookups may run.
  bool submitted = false;
  try {
    submitted = workers_.Submit([this, pending, host, port, hints] {
      addrinfo* found = nullptr;
      const int rc = lookup_(host.c_str(), port.c_str(), &hints, &found);
      {
        std::lock_guard lock(pending->mu);
        pending->rc = rc;
        // Owned by Pending from here: if the caller has given up, the addresses are freed with the
        // last reference to it.
        pending->found.reset(found);
        pending->done = true;
      }
      pending->finished.notify_all();
      std::lock_guard lock(mu_);
      --running_;
    });
  } catch (const std::system_error& e) {
    std::lock_guard lock(mu_);
    --running_;
    return Fail(Error::Unavailable("cannot look up " + host + ": " + e.what()));
  }
  if (!submitted) {  // stopped in the meantime
    std::lock_guard lock(mu_);
    --running_;
    return Fail(Error::Unavailable("cannot look up " + host + ": " + std::string(kLookupsStopped)));
  }
  std::unique_lock lock(pending->mu);
  // On a time-out running_ stays raised, as the worker still has the lookup and lowers it at its
  // end.
  if (!pending->finished.wait_until(lock, deadline, [&] { return pending->done; }))
    return Fail(Error::Unavailable("looking up " + host + ": " + std::string(kTimedOut)));
  if (pending->rc != 0) return Fail(Error::Unavailable("cannot look up " + host + ": " + gai_strerror(pending->rc)));
  return std::move(pending->found);
}

Resolver& SharedResolver() {
  // Never destroyed: a thread still running while the process ends may look a name up; StopLookups
  // is the orderly end.
  static Resolver* resolver = [] {
    shared_in_use = true;
    return new Resolver(shared_max_lookups.load());
  }();
  return *resolver;
}

bool SetMaxLookups(size_t max_lookups) {
  if (shared_in_use) return false;
  shared_max_lookups = max_lookups;
  return true;
}

// Builds the resolver if nothing has used it yet, so SetMaxLookups returns false from then on.
void StopLookups() { SharedResolver().Stop(); }

}  // namespace kindrel::http
