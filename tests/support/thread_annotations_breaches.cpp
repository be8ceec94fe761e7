// Not built: clang checks it with -Xclang -verify (tests/support/CMakeLists.txt), so that the build
// is known to refuse each breach of a lock's annotations. Each breach carries the diagnostic it must
// draw; a missing one, or one more, fails the check.

#include <condition_variable>

#include "support/thread_annotations.hpp"

namespace kindrel {

class Counter {
 public:
  // expected-warning@+1 {{reading variable 'value_' requires holding mutex 'mu_'}}
  int Unlocked() const { return value_; }

  // expected-warning@+1 {{writing variable 'value_' requires holding mutex 'mu_' exclusively}}
  void WriteUnlocked() { value_ = 1; }

  // expected-warning@+1 {{calling function 'Bump' requires holding mutex 'mu_' exclusively}}
  void CallsWithoutTheLock() { Bump(); }

  void CallsWhileHolding() {
    MutexLock lock(mu_);
    // expected-warning@+1 {{cannot call function 'Snapshot' while mutex 'mu_' is held}}
    Snapshot();
  }

  void KeepsTheLock() {
    // expected-note@+1 {{mutex acquired here}}
    mu_.Lock();
    // expected-warning@+1 {{mutex 'mu_' is still held at the end of function}}
  }

  void TakesItTwice() {
    // expected-note@+1 {{mutex acquired here}}
    MutexLock lock(mu_);
    // expected-warning@+1 {{acquiring mutex 'mu_' that is already held}}
    mu_.Lock();
  }

  void UsesItAfterLettingGo() {
    MutexLock lock(mu_);
    lock.Unlock();
    // expected-warning@+1 {{writing variable 'value_' requires holding mutex 'mu_' exclusively}}
    value_ = 2;
  }

  void WaitsOnAnUnguardedPredicate() {
    MutexLock lock(mu_);
    // expected-warning@+1 {{reading variable 'value_' requires holding mutex 'mu_'}}
    lock.Wait(cv_, [this] { return value_ > 0; });
  }

  void Fine() {
    MutexLock lock(mu_);
    Bump();
    lock.Wait(cv_, [this]() REQUIRES(mu_) { return value_ > 0; });
  }

 private:
  void Bump() REQUIRES(mu_) { ++value_; }
  void Snapshot() EXCLUDES(mu_) {}

  mutable Mutex mu_;
  std::condition_variable cv_;
  int value_ GUARDED_BY(mu_) = 0;
};

class Table {
 public:
  int Read() const {
    ReaderLock read(mu_);
    return rows_;
  }
  void WriteUnderReader() {
    ReaderLock read(mu_);
    // expected-warning@+1 {{writing variable 'rows_' requires holding shared_mutex 'mu_' exclusively}}
    rows_ = 1;
  }
  void Write() {
    WriterLock write(mu_);
    rows_ = 2;
  }

 private:
  mutable SharedMutex mu_;
  int rows_ GUARDED_BY(mu_) = 0;
};

}  // namespace kindrel
