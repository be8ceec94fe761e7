// Name lookups run on a bounded set of named threads: a name server that never answers holds at
// most the bound's threads, the lookups past it fail at once, and stopping waits for the threads.
#include "support/resolver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_connection.hpp"
#include "support/thread_name.hpp"

namespace kindrel::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far enough that only a fault waits for it.
constexpr auto kPatience = 60s;

// A name server that holds every lookup until released, then answers with the loopback address.
class HeldLookups {
 public:
  Resolver::LookupFunction Function() {
    return [this](const char*, const char* port, const addrinfo*, addrinfo** found) {
      std::unique_lock lock(mu_);
      ++started_;
      threads_.push_back(ThisThreadName());
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      ++finished_;
      addrinfo hints{};
      hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
      hints.ai_socktype = SOCK_STREAM;
      return getaddrinfo("127.0.0.1", port, &hints, found);
    };
  }
  // Waits until `n` lookups have reached the name server.
  bool WaitStarted(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kPatience, [&] { return started_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  int finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }
  std::vector<std::string> threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool released_ = false;
  int started_ = 0;
  int finished_ = 0;
  std::vector<std::string> threads_;
};

addrinfo StreamHints() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  return hints;
}

// Lookups given up on at their deadline keep their threads until the name server answers: they
// count against the bound, and the lookup past it fails at once without reaching the name server.
TEST(ResolverTest, LookupsGivenUpOnHoldTheBoundAndTheNextFailsAtOnce) {
  HeldLookups server;
  Resolver resolver(2, server.Function());
  for (int i = 0; i < 2; ++i) {
    auto given_up = resolver.Lookup("routing.invalid", "8002", StreamHints(), Clock::now());
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error().message(), "looking up routing.invalid: " + std::string(kTimedOut));
  }
  ASSERT_TRUE(server.WaitStarted(2));
  EXPECT_EQ(resolver.Running(), 2u);

  auto refused = resolver.Lookup("routing.invalid", "8002", StreamHints(), Clock::now() + kPatience);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cannot look up routing.invalid: " + std::string(kTooManyLookups));
  EXPECT_EQ(refused.error().code(), ErrorCode::kUnavailable);
  EXPECT_EQ(server.started(), 2) << "a refused lookup never reaches the name server";

  // Once the name server answers, the threads are free again and lookups get their addresses.
  server.Release();
  const auto until = Clock::now() + kPatience;
  while (resolver.Running() > 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(resolver.Running(), 0u);
  auto found = resolver.Lookup("routing.invalid", "8002", StreamHints(), Clock::now() + kPatience);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_NE(found->get(), nullptr);
  EXPECT_EQ(found->get()->ai_family, AF_INET);

  for (const std::string& name : server.threads()) EXPECT_EQ(name, "kindrel-dns");
}

// The system's own failure is the lookup's, naming the host.
TEST(ResolverTest, AFailedLookupNamesTheHost) {
  Resolver resolver(1, [](const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; });
  auto failed = resolver.Lookup("routing.invalid", "8002", StreamHints(), Clock::now() + kPatience);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot look up routing.invalid: " + std::string(gai_strerror(EAI_NONAME)));
}

// Stopping refuses new lookups at once and returns only once the running ones have ended.
TEST(ResolverTest, StopRefusesNewLookupsAndWaitsForTheRunningOnes) {
  HeldLookups server;
  Resolver resolver(4, server.Function());
  ASSERT_FALSE(resolver.Lookup("routing.invalid", "8002", StreamHints(), Clock::now()));
  ASSERT_TRUE(server.WaitStarted(1));

  std::atomic<bool> stopped{false};
  std::thread stopping([&] {
    resolver.Stop();
    stopped = true;
  });
  // Refused once the stop has begun.
  Result<Addresses> refused = Fail(Error::Unavailable(""));
  const auto until = Clock::now() + kPatience;
  do {
    refused = resolver.Lookup("routing.invalid", "8002", StreamHints(), Clock::now());
  } while (refused.error().message().find(kLookupsStopped) == std::string::npos && Clock::now() < until);
  EXPECT_EQ(refused.error().message(), "cannot look up routing.invalid: " + std::string(kLookupsStopped));
  EXPECT_FALSE(stopped) << "the held lookup is still running";

  server.Release();
  stopping.join();
  EXPECT_EQ(server.finished(), server.started());
  EXPECT_EQ(resolver.Running(), 0u);
}

// A name the system knows without a name server connects through the shared resolver.
TEST(ResolverTest, TheSharedResolverLooksUpLocalhost) {
  auto found = SharedResolver().Lookup("localhost", "80", StreamHints(), Clock::now() + kPatience);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_NE(found->get(), nullptr);
  EXPECT_FALSE(SetMaxLookups(4)) << "the bound is fixed once the shared resolver is in use";
  EXPECT_EQ(SharedResolver().MaxLookups(), kDefaultMaxLookups);
}

}  // namespace
}  // namespace kindrel::http
