/*
 * Runs a gRPC server over the handler and PostgreSQL storage inside the test process and gives
 * tests the helpers to call it. SetUp builds from the bottom up: the storage, the ObservedStorage
 * around it, the handler, the server on a free port, then the stub. A call through the stub
 * therefore passes server and handler and reaches the database through ObservedStorage, where a
 * test's hooks run. DriverReadGate is a separate tool that parks the threads calling Enter until
 * it opens. Log lines are kept in the fixture under a mutex, and TearDown takes the chain apart in
 * the reverse order.
 */
#include "service_env.hpp"

#include <cstdlib>
#include <optional>
#include <thread>

#include "fixtures/service_settings.hpp"
#include "logging/logger.hpp"
#include "routing-service/routing/routing.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_test {

namespace {
// A gate that is never opened gives up after this long, so a broken test fails instead of hanging.
constexpr std::chrono::seconds kGateBound{10};
}  // namespace

Result<storage::CreatedBooking> ObservedStorage::CreateBooking(const internal::BookingRequest& booking,
                                                               const storage::BookingGuard& guard) const {
  if (before_create) before_create();
  // An empty guard stays empty here, so the inner storage sees the same absence of a guard as it
  // would without this wrapper.
  storage::BookingGuard patient = guard;
  if (guard && guard_patience.count() > 0) {
    // The guard is captured by reference, so this lambda must not be used after CreateBooking
    // returns; the patience is copied.
    patient = [&guard, patience = guard_patience](const internal::Passenger& p, const internal::Driver& d) {
      const auto until = std::chrono::steady_clock::now() + patience;
      for (;;) {
        auto allowed = guard(p, d);
        // The guard is asked at least once. A refusal ends the loop at once, while an approval
        // counts only when the time is up: with a patience of 200 ms, a refusal that begins at 50
        // ms is returned at about 50 ms, and a guard that keeps approving is answered after about
        // 200 ms.
        if (!allowed || std::chrono::steady_clock::now() >= until) return allowed;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
  }
  auto created = inner_->CreateBooking(booking, patient);
  if (after_create) after_create();
  return created;
}
Result<void> ObservedStorage::CreateDriver(const internal::Driver& driver) const {
  return inner_->CreateDriver(driver);
}
Result<void> ObservedStorage::CreatePassenger(const internal::Passenger& passenger) const {
  return inner_->CreatePassenger(passenger);
}
Result<std::vector<internal::Driver>> ObservedStorage::DriverJourneys(const internal::Feature& departure_route,
                                                                      int64_t departure_date) const {
  return inner_->DriverJourneys(departure_route, departure_date);
}
Result<std::vector<internal::Booking>> ObservedStorage::FilterUserBookingsByStatus(
    const std::string& userType, const internal::BookingStatus& status, const std::string& userID) const {
  // The rows are in hand before the hook runs, so what the hook changes in the database does not
  // show in this answer. The hook runs after a failed listing too.
  auto listed = inner_->FilterUserBookingsByStatus(userType, status, userID);
  if (after_listing) after_listing();
  return listed;
}
Result<std::vector<internal::Driver>> ObservedStorage::GetAllDrivers(int64_t date) const {
  return inner_->GetAllDrivers(date);
}
Result<internal::Booking> ObservedStorage::GetBooking(const std::string& id,
                                                      const storage::BookingFilter& visible) const {
  return inner_->GetBooking(id, visible);
}
Result<internal::Driver> ObservedStorage::GetDriver(const std::string& driverID) const {
  if (before_get_driver) {
    if (auto go_on = before_get_driver(driverID); !go_on) return std::unexpected(go_on.error());
  }
  return inner_->GetDriver(driverID);
}
// Asks the hook about each driver first, then reads the cars of the accepted ones in a single
// inner call and puts the answers back in the caller's order. With {a, b, c} and b refused, the
// inner call gets {a, c} and the result is car of a, error of b, car of c.
std::vector<Result<internal::Car>> ObservedStorage::GetDriverCars(const std::vector<std::string>& driverIDs) const {
  std::vector<std::optional<Error>> refused(driverIDs.size());
  std::vector<std::string> read;
  for (size_t i = 0; i < driverIDs.size(); ++i) {
    if (!before_get_driver) break;
    if (auto go_on = before_get_driver(driverIDs[i]); !go_on) refused[i] = go_on.error();
  }
  for (size_t i = 0; i < driverIDs.size(); ++i)
    if (!refused[i]) read.push_back(driverIDs[i]);
  // Counts calls, not drivers, and counts even when every driver was refused and the list is
  // empty. The counter is atomic because server threads may read at the same time.
  ++driver_car_reads;
  auto cars = inner_->GetDriverCars(read);
  std::vector<Result<internal::Car>> out;
  size_t next = 0;
  for (size_t i = 0; i < driverIDs.size(); ++i) {
    // `next` moves only for drivers that were passed on, so this depends on the inner storage
    // answering one result per identifier, in the order asked.
    if (refused[i]) out.emplace_back(std::unexpected(*refused[i]));
    else out.push_back(std::move(cars[next++]));
  }
  return out;
}
Result<internal::Passenger> ObservedStorage::GetPassenger(const std::string& passengerID) const {
  return inner_->GetPassenger(passengerID);
}
Result<void> ObservedStorage::UpdateBookingStatus(const std::string& id, const internal::BookingStatus& status,
                                                  const storage::BookingFilter& visible) const {
  return inner_->UpdateBookingStatus(id, status, visible);
}

// Blocks the calling thread until the gate is open. An open gate stays open, so later callers pass
// straight through. Each Enter needs its Leave, or the read stays counted as held.
void DriverReadGate::Enter() {
  std::unique_lock lock(mu_);
  ++entered_;
  ++held_;
  if (held_ > peak_) peak_ = held_;
  // With open_at_ at 3, the third read held at once opens the gate; reads that come one after
  // another, each leaving first, never do.
  if (open_at_ > 0 && held_ >= open_at_) open_ = true;
  cv_.notify_all();
  // Waiting releases the mutex, so other reads can enter and be counted. The result is ignored: a
  // timeout lets the caller go on just as an opened gate does.
  cv_.wait_for(lock, kGateBound, [&] { return open_; });
}

// Lowers only the current count; the peak and the total of entries remain for the test to check
// afterwards.
void DriverReadGate::Leave() {
  std::lock_guard lock(mu_);
  --held_;
}

void DriverReadGate::Open() {
  std::lock_guard lock(mu_);
  open_ = true;
  cv_.notify_all();
}

int DriverReadGate::Peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

int DriverReadGate::Entered() const {
  std::lock_guard lock(mu_);
  return entered_;
}

void GrpcService::SetUp() {
  KINDREL_REQUIRE_POSTGRES();
  pg_ = testing::TestPostgres();
  routing_.SetRouteTime(600);
  // The storage reads the routing server's address afresh from the configuration's environment.
  setenv("ROUTING_VALHALLA_BASE_URL", routing_.BaseUrl().c_str(), 1);
  // Set before the server starts, so its first lines are kept as well. The lambda holds `this`, so
  // TearDown has to replace it before the fixture is destroyed.
  logging::SetSinkForTest([this](std::string_view line) {
    std::lock_guard lock(log_mu_);
    log_lines_.emplace_back(line);
  });

  // Port 0 lets the system pick a free port; the stub below asks the started server which one it
  // got.
  const auto read =
      testing::StorageServiceConfig(pg_, "kindrel",
                                    "routing:\n  type: valhalla\n  valhalla:\n    base_url: '" + routing_.BaseUrl() +
                                        "'\nservices:\n  grpc:\n    enable: true\n    ip: 127.0.0.1\n    port: 0\n");
  const settings::Settings& settings = read.settings;
  auto storage = storage::NewStorage(settings.storage);
  // A failed ASSERT leaves SetUp and skips the test body, but TearDown still runs; it copes,
  // because resetting an empty pointer does nothing.
  ASSERT_TRUE(storage) << storage.error().message();
  // The test and the handler share this one object, so a hook set through storage_ acts on the
  // calls the server makes.
  storage_ = std::make_shared<ObservedStorage>(*storage);
  auto routing = routing::NewRoutingService(settings.routing_type, settings.routing_base_url, settings.routing_limits);
  ASSERT_TRUE(routing) << routing.error().message();
  handler_ = handler::NewKindrelServiceHandler(read.config, *routing, storage_, settings.handler);

  // The door as the service starts it, with its settings.
  ASSERT_TRUE(settings.grpc.has_value());
  server_ = grpc_server::StartConfigured(*settings.grpc, handler_);
  stub_ = ::KindrelService::NewStub(
      ::grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->Port()), ::grpc::InsecureChannelCredentials()));
}

// The server goes before the handler and storage it uses, and the log sink last, as the server may
// still log while it stops.
void GrpcService::TearDown() {
  stub_.reset();
  server_.reset();
  handler_.reset();
  storage_.reset();
  logging::SetSinkForTest({});
}

// A ClientContext serves one call only, so each call needs a new one. The deadline also bounds the
// wait for the channel.
std::unique_ptr<::grpc::ClientContext> GrpcService::Context(std::chrono::milliseconds deadline) {
  auto context = std::make_unique<::grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + deadline);
  // A loaded machine may still be bringing the fresh channel up: wait for it rather than fail.
  context->set_wait_for_ready(true);
  return context;
}

::DriverRegularAvailabilities GrpcService::RegularDriver(const std::string& id, double lat, double lon) const {
  ::DriverRegularAvailabilities request;
  auto* driver = request.mutable_driver_request();
  driver->mutable_driver_address()->set_lat(lat);
  driver->mutable_driver_address()->set_long_(lon);
  driver->mutable_driver_address()->set_address("1 Rue Félix Poulat, Grenoble");
  driver->set_driver_radius(10);
  driver->mutable_driver()->set_id(id);
  driver->mutable_driver()->set_alias("drives-" + id.substr(0, 8));
  driver->mutable_driver()->set_first_name("Ada");
  driver->mutable_driver()->set_grade(4);
  driver->mutable_car()->set_model("Zoe");
  driver->mutable_car()->set_brand("Renault");
  auto* slot = request.add_driver_availabilities();
  slot->set_dayofweek(::SAT);
  slot->set_starttime("8:00 AM");
  slot->set_endtime("6:00 PM");
  return request;
}

// A failed call is recorded by EXPECT and the identifier is returned all the same, since ASSERT
// cannot be used in a function that returns a value.
std::string GrpcService::PublishDriver(double lat, double lon) {
  const std::string id = testing::NewUuid();
  ::DriverAvailabilitiesResponse response;
  auto context = Context();
  const auto status = stub_->SetDriverRegularAvailabilities(context.get(), RegularDriver(id, lat, lon), &response);
  EXPECT_TRUE(status.ok()) << status.error_message();
  return id;
}

std::string GrpcService::PublishPassenger() {
  const std::string id = testing::NewUuid();
  ::PassengerTripRequest request;
  request.mutable_passenger()->set_id(id);
  request.mutable_passenger()->set_alias("rides-" + id.substr(0, 8));
  request.mutable_passenger()->set_last_name("Lovelace");
  ::PassengerTripResponse response;
  auto context = Context();
  const auto status = stub_->SetPassengerTrip(context.get(), request, &response);
  EXPECT_TRUE(status.ok()) << status.error_message();
  return id;
}

::CreateBookingKindrelRequest GrpcService::BookingRequest(const std::string& passenger_id, const std::string& driver_id,
                                                          ::BookingKindrelStatus status) const {
  ::CreateBookingKindrelRequest request;
  auto* booking = request.mutable_booking();
  // A new identifier each time, so two bookings of the same passenger and driver do not clash.
  booking->set_id(testing::NewUuid());
  booking->set_passengerid(passenger_id);
  booking->set_driverid(driver_id);
  booking->set_status(status);
  booking->mutable_departure_address()->set_lat(45.19);
  booking->mutable_departure_address()->set_long_(5.72);
  booking->mutable_departure_address()->set_address("Grenoble");
  booking->mutable_destination_address()->set_lat(45.75);
  booking->mutable_destination_address()->set_long_(4.85);
  booking->mutable_destination_address()->set_address("Lyon");
  booking->mutable_pickup_date()->set_seconds(1700301600);
  return request;
}

std::string GrpcService::CreateBooking(const std::string& passenger_id, const std::string& driver_id,
                                       ::BookingKindrelStatus status) {
  const auto request = BookingRequest(passenger_id, driver_id, status);
  ::CreateBookingKindrelResponse response;
  auto context = Context();
  const auto answered = stub_->CreateBookingKindrel(context.get(), request, &response);
  EXPECT_TRUE(answered.ok()) << answered.error_message();
  return request.booking().id();
}

std::string GrpcService::Sql(const std::string& sql) {
  auto result = testing::Exec(pg_, sql);
  // The text after the check is evaluated only when it fails, so error() is not called on a result
  // that holds a value.
  EXPECT_TRUE(result) << sql << ": " << result.error().message();
  return result ? *result : std::string();
}

std::vector<std::string> GrpcService::LogLinesWith(const std::string& part) const {
  // Server threads may be adding lines meanwhile, so the search holds the lock and hands back
  // copies.
  std::lock_guard lock(log_mu_);
  std::vector<std::string> found;
  for (const auto& line : log_lines_) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

void ExpectRefused(const ::grpc::Status& status, const std::string& message) {
  EXPECT_EQ(status.error_code(), ::grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status.error_message(), message);
}

}  // namespace kindrel::grpc_test
