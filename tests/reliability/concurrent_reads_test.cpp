// Found by the load runs: reading a booking (whose two users are looked up in one pipelined round
// trip) must not fail while other requests use the pool's connections at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/postgres.hpp"
#include "internal/feature.hpp"
#include "storage/settings.hpp"
#include "storage/storage.hpp"

namespace kindrel::reliability {
namespace {

using kindrel::testing::NewUuid;

internal::User Person(const std::string& id) {
  internal::User u;
  u.ID = id;
  u.Operator = "reads.example.org";
  u.Alias = "alias";
  return u;
}

TEST(ConcurrentReads, ReadingABookingNeverFailsBesideWrites) {
  KINDREL_REQUIRE_POSTGRES();
  auto storage = storage::NewStorage(
      storage::ReadStorageSettings(*kindrel::testing::StorageConfig(kindrel::testing::TestPostgres())));
  ASSERT_TRUE(storage) << storage.error().message();
  // Dereferenced twice: once for the value of the result checked above, once for the pointer it
  // holds. All the threads below share this one storage by reference, so it has to outlive them,
  // which the joins ensure.
  const auto& s = **storage;

  internal::Passenger passenger;
  passenger.User = Person(NewUuid());
  ASSERT_TRUE(s.CreatePassenger(passenger));
  internal::Driver driver;
  driver.User = Person(NewUuid());
  driver.Driver_departure_address = internal::NewPoint(48.85, 2.35, "a");
  driver.Radius = 10;
  driver.AvailabilitiesType = std::string(internal::kRegular);
  driver.RegularAvailabilities = {{"MON", "9:00 AM", "5:00 PM"}};
  ASSERT_TRUE(s.CreateDriver(driver));
  // The writer threads call this at the same time. It only reads passenger and driver, which
  // nothing changes once the threads run, so it needs no lock.
  auto booking_request = [&](const std::string& id) {
    internal::BookingRequest b;
    b.ID = id;
    b.Passenger_id = passenger.User.ID;
    b.Driver_id = driver.User.ID;
    b.Status = "WAITING_CONFIRMATION";
    b.Operator = "reads.example.org";
    b.Departure_address = internal::NewPoint(48.85, 2.35, "a");
    b.Destination_address = internal::NewPoint(48.9, 2.4, "b");
    b.Pickup_date = 1700000000;
    return b;
  };
  const std::string booking = NewUuid();
  auto created = s.CreateBooking(booking_request(booking));
  ASSERT_TRUE(created) << created.error().message();

  constexpr int kReaders = 40, kWriters = 8, kRounds = 100;
  std::atomic<int> failures{0};
  std::mutex first_mu;
  std::string first_failure;
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto got = s.GetBooking(booking);
        // A read that succeeds with the wrong users is a failure too: replies mixed up between two
        // requests would show here, not as an error.
        if (!got || got->Passenger.ID != passenger.User.ID || got->Driver.ID != driver.User.ID) {
          // fetch_add returns the count before the addition, so a single thread gets 0 and
          // first_failure holds one message however many reads fail.
          if (failures.fetch_add(1) == 0) {
            std::lock_guard lock(first_mu);
            first_failure = got ? "wrong users" : "\"" + got.error().message() + "\"";
          }
        }
      }
    });
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Fresh identifiers keep the writes off the booking being read. Their results are dropped,
        // because only the outcome of the reads is judged.
        internal::Passenger other;
        other.User = Person(NewUuid());
        (void)s.CreatePassenger(other);
        (void)s.CreateBooking(booking_request(NewUuid()));
        (void)s.FilterUserBookingsByStatus("driver", "WAITING_CONFIRMATION", NewUuid());
        (void)s.DriverJourneys(*internal::NewPoint(48.85, 2.35, "a"), 1700000000);
      }
    });
  // Once the threads are joined nothing else touches first_failure, so it is read below without
  // first_mu. With 40 readers of 100 rounds each, the total is 4000 reads.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << "of " << kReaders * kRounds << " reads; the first: " << first_failure;
}

}  // namespace
}  // namespace kindrel::reliability
