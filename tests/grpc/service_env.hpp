#pragma once

// A KindrelService server over the real handler and PostgreSQL storage, with the fake routing server,
// and a real stub talking to it over a loopback socket.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "fixtures/fake_routing_server.hpp"
#include "fixtures/postgres.hpp"
#include "handler/handler.hpp"
#include "kindrel-api.grpc.pb.h"
#include "servers/grpc/server/server.hpp"
#include "storage/storage.hpp"

namespace kindrel::grpc_test {

// Forwards to the real storage and lets a test watch, hold up or fail the driver reads that the
// server makes, and act right after a listing was read.
class ObservedStorage : public storage::Storage {
 public:
  explicit ObservedStorage(std::shared_ptr<const storage::Storage> inner) : inner_(std::move(inner)) {}

  // Runs before each GetDriver, and for each driver of a GetDriverCars; an error is answered
  // instead of reading the row.
  std::function<Result<void>(const std::string& driver_id)> before_get_driver;
  std::function<void()> after_listing;
  // Run when a booking's creation starts, and when it has ended whatever its outcome.
  std::function<void()> before_create;
  std::function<void()> after_create;
  // When set, a creation's guard is asked again until it refuses or this long has passed: the
  // cancellation of a call reaches the server over its connection some time after the client gave up.
  std::chrono::milliseconds guard_patience{0};
  // Calls of GetDriverCars that reached the real storage.
  mutable std::atomic<int> driver_car_reads{0};

  Result<storage::CreatedBooking> CreateBooking(const internal::BookingRequest& booking,
                                                const storage::BookingGuard& guard = {}) const override;
  Result<void> CreateDriver(const internal::Driver& driver) const override;
  Result<void> CreatePassenger(const internal::Passenger& passenger) const override;
  Result<std::vector<internal::Driver>> DriverJourneys(const internal::Feature& departure_route,
                                                       int64_t departure_date) const override;
  Result<std::vector<internal::Booking>> FilterUserBookingsByStatus(const std::string& userType,
                                                                    const internal::BookingStatus& status,
                                                                    const std::string& userID) const override;
  Result<std::vector<internal::Driver>> GetAllDrivers(int64_t date) const override;
  Result<internal::Booking> GetBooking(const std::string& id,
                                       const storage::BookingFilter& visible = {}) const override;
  Result<internal::Driver> GetDriver(const std::string& driverID) const override;
  Result<internal::Passenger> GetPassenger(const std::string& passengerID) const override;
  Result<void> UpdateBookingStatus(const std::string& id, const internal::BookingStatus& status,
                                   const storage::BookingFilter& visible = {}) const override;
  std::vector<Result<internal::Car>> GetDriverCars(const std::vector<std::string>& driverIDs) const override;

 private:
  std::shared_ptr<const storage::Storage> inner_;
};

// Holds driver reads until opened (or until a bound passes, so a broken test cannot hang), and
// counts how many are held at once.
class DriverReadGate {
 public:
  // Opens by itself once `open_at` reads are held at the same time (0: only Open opens it).
  explicit DriverReadGate(int open_at = 0) : open_at_(open_at) {}
  void Enter();
  void Leave();
  void Open();
  int Peak() const;
  int Entered() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int open_at_;
  bool open_ = false;
  int held_ = 0, peak_ = 0, entered_ = 0;
};

class GrpcService : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<::grpc::ClientContext> Context(std::chrono::milliseconds deadline = std::chrono::seconds(10));

  // A driver with one weekly slot (SAT 8:00 AM to 6:00 PM), a car and a 10 km radius.
  ::DriverRegularAvailabilities RegularDriver(const std::string& id, double lat, double lon) const;
  // Publishes RegularDriver through the gRPC door and returns its identifier.
  std::string PublishDriver(double lat = 45.19, double lon = 5.72);
  std::string PublishPassenger();
  ::CreateBookingKindrelRequest BookingRequest(const std::string& passenger_id, const std::string& driver_id,
                                               ::BookingKindrelStatus status) const;
  std::string CreateBooking(const std::string& passenger_id, const std::string& driver_id,
                            ::BookingKindrelStatus status = ::CONFIRMED);

  // Runs SQL on the test database; the first column of the first row.
  std::string Sql(const std::string& sql);
  std::vector<std::string> LogLinesWith(const std::string& part) const;

  testing::PgSettings pg_;
  testing::FakeRoutingServer routing_;
  std::shared_ptr<ObservedStorage> storage_;
  std::shared_ptr<const handler::KindrelServiceHandler> handler_;
  std::unique_ptr<grpc_server::GrpcServer> server_;
  std::unique_ptr<::KindrelService::Stub> stub_;

 private:
  mutable std::mutex log_mu_;
  std::vector<std::string> log_lines_;
};

// "missing required fields" and the other refusals arrive as status UNKNOWN with the text.
void ExpectRefused(const ::grpc::Status& status, const std::string& message);

}  // namespace kindrel::grpc_test
