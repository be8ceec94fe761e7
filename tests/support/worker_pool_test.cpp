/*
 * Exercises a worker pool from outside: how many threads it starts, when they end, what becomes of
 * waiting jobs, and what its threads are called. Jobs are held and released through promises and
 * futures, so the tests know which of them are running, and conditions that come about in other
 * threads are polled with Eventually. Counters and promises that jobs capture by reference have to
 * outlive those jobs.
 */
#include "support/worker_pool.hpp"

#include "support/thread_name.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kindrel {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to two seconds.
template <class Predicate>
bool Eventually(Predicate done) {
  for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(5ms))
    if (done()) return true;
  // One last look, so that a condition that came true during the final sleep still counts.
  return done();
}

TEST(WorkerPoolTest, StartsWorkersOnDemandUpToTheBoundAndEndsThemWhenIdle) {
  WorkerPool pool(3, 50ms);
  EXPECT_EQ(pool.Workers(), 0u) << "no worker before the first job";
  std::promise<void> release;
  // A shared future can be copied into each job, so a single set_value lets all ten go.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0}, most{0}, done{0};
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(pool.Submit([&, released] {
      int now = ++running;
      // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
      // the stored maximum is at least now.
      for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
      }
      released.wait();
      --running;
      ++done;
    }));
  // Three jobs now block their workers and the other seven wait, which shows the bound holding
  // under load.
  ASSERT_TRUE(Eventually([&] { return running == 3; }));
  EXPECT_EQ(pool.Workers(), 3u);
  release.set_value();
  ASSERT_TRUE(Eventually([&] { return done == 10; }));
  EXPECT_EQ(most, 3) << "never more jobs at once than workers";
  EXPECT_TRUE(Eventually([&] { return pool.Workers() == 0; })) << "idle workers end";
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.Submit([&] { ran = true; }));
  EXPECT_TRUE(Eventually([&] { return ran.load(); })) << "a pool whose workers ended starts one again";
}

TEST(WorkerPoolTest, ASteadyStreamOfJobsKeepsItsWorker) {
  // The two-second idle limit is long beside the gap between jobs, so the worker should not end in
  // between.
  WorkerPool pool(4, 2s);
  std::set<std::thread::id> threads;
  for (int i = 0; i < 50; ++i) {
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    ASSERT_TRUE(pool.Submit([&ran] { ran.set_value(std::this_thread::get_id()); }));
    threads.insert(id.get());
    // The next job comes once the worker waits again (a busy machine may hold it up for a while).
    ASSERT_TRUE(Eventually([&] { return pool.IdleWorkers() == 1; }));
  }
  EXPECT_EQ(threads.size(), 1u) << "one job at a time needs one worker, started once";
}

TEST(WorkerPoolTest, FinishRunsWhatWasSubmittedWhileDestructionDropsWhatWaits) {
  struct Case {
    bool finish;
    // Finishing runs the held job and the four behind it; destruction lets the held job end and
    // drops the four.
    int expected_runs;
  } cases[] = {{true, 5}, {false, 1}};
  for (const auto& c : cases) {
    std::atomic<int> runs{0};
    std::promise<void> started, release;
    auto blocker = release.get_future().share();
    // Declared outside the pool's block because leaving that block waits for the held job, which
    // ends only once this thread releases it.
    std::thread releaser;
    {
      // A single worker, so the four later jobs have to queue behind the held one.
      WorkerPool pool(1);
      ASSERT_TRUE(pool.Submit([&, blocker] {
        started.set_value();
        blocker.wait();
        ++runs;
      }));
      // Without this wait the first job might still be queued when the pool is destroyed, and
      // would be dropped with the rest.
      started.get_future().wait();
      for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.Submit([&] { ++runs; }));
      // The first job is still running when the pool finishes or goes.
      releaser = std::thread([&] {
        std::this_thread::sleep_for(20ms);
        release.set_value();
      });
      if (c.finish) {
        pool.Finish();
        EXPECT_EQ(runs, c.expected_runs) << "Finish returns once every job ran";
        EXPECT_FALSE(pool.Submit([&] { ++runs; })) << "a finished pool takes no job";
      }
    }
    releaser.join();
    EXPECT_EQ(runs, c.expected_runs) << (c.finish ? "finished" : "destroyed");
  }
}

// Workers carry their pool's name, cut to what the system keeps, so that tools tell the pools apart.
TEST(WorkerPoolTest, WorkersCarryThePoolsName) {
  // Linux keeps 15 bytes of a thread name: "kindrel-listing" just fits, and the longer name is cut
  // after its fifteenth character.
  const struct {
    std::optional<std::string> name;
    std::string shown;
  } cases[] = {{std::nullopt, "kindrel-worker"},
               {"kindrel-listing", "kindrel-listing"},
               {"kindrel-a-name-too-long", "kindrel-a-name-"}};
  for (const auto& c : cases) {
    auto pool = c.name ? std::make_unique<WorkerPool>(*c.name, 2) : std::make_unique<WorkerPool>(2);
    std::promise<std::string> seen;
    // The name is read inside the job, since it belongs to the worker's thread and not to the
    // test's.
    ASSERT_TRUE(pool->Submit([&] { seen.set_value(ThisThreadName()); }));
    EXPECT_EQ(seen.get_future().get(), c.shown);
  }
}

}  // namespace
}  // namespace kindrel
