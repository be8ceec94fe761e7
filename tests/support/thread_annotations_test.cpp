/*
 * Checks at run time how the lock types hold, release and share a lock, and how waits on a
 * condition variable hand it over. Tests take a lock in their own thread and then ask one of three
 * helpers, which tries it from a fresh thread, whether it is free there. The second thread
 * matters, since trying a standard mutex that the same thread already holds is undefined.
 */
#include "support/thread_annotations.hpp"

#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

namespace kindrel {
namespace {

// Whether another thread can take `mu` now (and lets it go again at once).
bool FreeElsewhere(Mutex& mu) {
  // A plain bool is enough, because the join orders the write before the read.
  bool taken = false;
  std::thread([&] {
    if (mu.TryLock()) {
      taken = true;
      mu.Unlock();
    }
  }).join();
  return taken;
}

// Tries for exclusive ownership, so a single reader elsewhere is enough to make it fail.
bool WriterFreeElsewhere(SharedMutex& mu) {
  bool taken = false;
  std::thread([&] {
    if (mu.TryLock()) {
      taken = true;
      mu.Unlock();
    }
  }).join();
  return taken;
}

// Tries for shared ownership, which succeeds beside other readers and fails only against a writer.
bool ReaderFreeElsewhere(SharedMutex& mu) {
  bool taken = false;
  std::thread([&] {
    if (mu.TryLockShared()) {
      taken = true;
      mu.UnlockShared();
    }
  }).join();
  return taken;
}

TEST(ThreadAnnotations, MutexLockHoldsForItsScopeAndCanLetGoForAWhile) {
  Mutex mu;
  {
    MutexLock lock(mu);
    EXPECT_FALSE(FreeElsewhere(mu));
    lock.Unlock();
    EXPECT_TRUE(FreeElsewhere(mu));
    lock.Lock();
    EXPECT_FALSE(FreeElsewhere(mu));
  }
  EXPECT_TRUE(FreeElsewhere(mu));
  {
    // Let go before its end, the scope does not let go twice.
    MutexLock lock(mu);
    lock.Unlock();
  }
  EXPECT_TRUE(FreeElsewhere(mu));
}

TEST(ThreadAnnotations, AWaitLetsTheLockGoAndHoldsItAgainOnReturn) {
  // The members sit in a struct because GUARDED_BY applies to data members and globals, not to
  // local variables.
  struct {
    Mutex mu;
    std::condition_variable cv;
    bool ready GUARDED_BY(mu) = false;
  } shared;
  std::thread notifier([&] {
    // Takes the lock while the waiter waits: the wait has let it go.
    MutexLock lock(shared.mu);
    shared.ready = true;
    shared.cv.notify_all();
  });
  {
    MutexLock lock(shared.mu);
    // If the notifier ran first, the condition is already true and the wait returns without
    // sleeping, so no wake-up is lost.
    lock.Wait(shared.cv, [&]() REQUIRES(shared.mu) { return shared.ready; });
    EXPECT_TRUE(shared.ready);
    EXPECT_FALSE(FreeElsewhere(shared.mu));
  }
  notifier.join();
}

TEST(ThreadAnnotations, TimedWaitsSayWhetherTheirConditionCame) {
  Mutex mu;
  std::condition_variable cv;
  MutexLock lock(mu);
  // The first wait runs out its millisecond, the second returns at once despite its hour, and the
  // third has no condition and a deadline already past, so it reports a timeout.
  EXPECT_FALSE(lock.WaitFor(cv, std::chrono::milliseconds(1), [] { return false; }));
  EXPECT_TRUE(lock.WaitUntil(cv, std::chrono::steady_clock::now() + std::chrono::hours(1), [] { return true; }));
  EXPECT_EQ(lock.WaitUntil(cv, std::chrono::steady_clock::now() - std::chrono::seconds(1)), std::cv_status::timeout);
  EXPECT_FALSE(FreeElsewhere(mu));
}

TEST(ThreadAnnotations, ReadersShareTheLockAndAWriterHoldsItAlone) {
  SharedMutex mu;
  {
    ReaderLock read(mu);
    EXPECT_TRUE(ReaderFreeElsewhere(mu));
    EXPECT_FALSE(WriterFreeElsewhere(mu));
  }
  {
    WriterLock write(mu);
    EXPECT_FALSE(ReaderFreeElsewhere(mu));
    EXPECT_FALSE(WriterFreeElsewhere(mu));
  }
  EXPECT_TRUE(WriterFreeElsewhere(mu));
}

}  // namespace
}  // namespace kindrel
