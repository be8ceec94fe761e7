#pragma once

#include <netdb.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/worker_pool.hpp"

namespace kindrel::http {

struct AddressesDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using Addresses = std::unique_ptr<addrinfo, AddressesDeleter>;

// Name lookups at once, given up on or not, past which a lookup fails at once.
inline constexpr size_t kDefaultMaxLookups = 16;
// The error text of a lookup refused because the bound is reached, or because lookups are stopped.
inline constexpr std::string_view kTooManyLookups = "too many name lookups at once";
inline constexpr std::string_view kLookupsStopped = "name lookups are stopped";

// Name lookups on threads of their own ("kindrel-dns"), so that waiting for one can end at its
// deadline while the system's lookup, which has no deadline, goes on. A lookup given up on finishes
// alone and frees what it found, and counts against the bound until then: a name server that
// answers nothing holds at most the bound's threads, and the lookups past it fail at once, as an
// unreachable server would. Threads start on demand and end once idle for a while.
class Resolver {
 public:
  // The system's lookup by default; tests put a slow or counting one in its place.
  using LookupFunction =
      std::function<int(const char* host, const char* port, const addrinfo* hints, addrinfo** found)>;

  explicit Resolver(size_t max_lookups = kDefaultMaxLookups, LookupFunction lookup = {},
                    std::chrono::milliseconds idle_time = kWorkerIdleTime);
  // Stops.
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The addresses of host:port, or an error naming the host: the system's failure, a time-out at
  // the deadline, or the bound reached.
  Result<Addresses> Lookup(const std::string& host, const std::string& port, const addrinfo& hints,
                           std::chrono::steady_clock::time_point deadline);
  // Refuses every later lookup, waits for the running ones to end (the system's own time-outs bound
  // them) and joins their threads.
  void Stop();

  size_t MaxLookups() const { return max_lookups_; }
  // Lookups running now, given up on or not.
  size_t Running() const;
  // Lookups handed to the system so far.
  size_t Started() const;

 private:
  const size_t max_lookups_;
  const LookupFunction lookup_;
  mutable std::mutex mu_;
  size_t running_ = 0;
  size_t started_ = 0;
  bool stopped_ = false;
  WorkerPool workers_;
};

// The resolver every connection of the process uses. Its bound is the one set before its first
// lookup (kDefaultMaxLookups unless set).
Resolver& SharedResolver();
// Sets the shared resolver's bound; false, and nothing changed, once the shared resolver is in use.
bool SetMaxLookups(size_t max_lookups);
// Stops the shared resolver (see Resolver::Stop), for the process's orderly end.
void StopLookups();

}  // namespace kindrel::http
