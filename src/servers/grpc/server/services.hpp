#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <grpcpp/grpcpp.h>

#include "handler/handler.hpp"
#include "servers/grpc/proto/unimplemented_server.hpp"
#include "support/worker_pool.hpp"
#include "support/error.hpp"

namespace kindrel::grpc_server {

// Workers that convert listings, for all listings of the server together.
inline constexpr size_t kListingWorkers = 8;
// How often a waiting listing looks whether its caller has given up.
inline constexpr std::chrono::milliseconds kCancellationPoll{5};

// The server object the gRPC runtime calls for KindrelService. One instance serves all calls; it
// shares only the handler, which holds no mutable state, and the pool that converts listings.
class KindrelServiceServerImpl final : public grpc_proto::UnimplementedKindrelServiceServer {
 public:
  explicit KindrelServiceServerImpl(std::shared_ptr<const handler::KindrelServiceHandler> handler);

  ::grpc::Status SetDriverRegularAvailabilities(::grpc::ServerContext* context,
                                                const ::DriverRegularAvailabilities* request,
                                                ::DriverAvailabilitiesResponse* response) override;
  ::grpc::Status SetDriverPunctualAvailabilities(::grpc::ServerContext* context,
                                                 const ::DriverPunctualAvailabilities* request,
                                                 ::DriverAvailabilitiesResponse* response) override;
  ::grpc::Status SetPassengerTrip(::grpc::ServerContext* context, const ::PassengerTripRequest* request,
                                  ::PassengerTripResponse* response) override;
  // The skeleton dispatches to these three names; they answer through CreateBooking, UpdateBooking
  // and GetBooking.
  ::grpc::Status CreateBookingKindrel(::grpc::ServerContext* context, const ::CreateBookingKindrelRequest* request,
                                      ::CreateBookingKindrelResponse* response) override;
  ::grpc::Status UpdateBookingKindrel(::grpc::ServerContext* context, const ::UpdateBookingKindrelRequest* request,
                                      ::UpdateBookingKindrelResponse* response) override;
  ::grpc::Status GetBookingKindrel(::grpc::ServerContext* context, const ::GetBookingKindrelRequest* request,
                                   ::GetBookingKindrelResponse* response) override;
  ::grpc::Status GetBookingsByStatus(::grpc::ServerContext* context, const ::GetBookingsByStatusRequest* request,
                                     ::GetBookingsByStatusResponse* response) override;
  ::grpc::Status DriverJourneys(::grpc::ServerContext* context, const ::DriverJourneysRequest* request,
                                ::DriverJourneysResponse* response) override;

  // With a context, nothing is kept once its call has ended (deadline passed, or cancelled).
  Result<::CreateBookingKindrelResponse> CreateBooking(const ::CreateBookingKindrelRequest& request,
                                                       const ::grpc::ServerContext* context = nullptr) const;
  Result<::UpdateBookingKindrelResponse> UpdateBooking(const ::UpdateBookingKindrelRequest& request) const;
  Result<::GetBookingKindrelResponse> GetBooking(const ::GetBookingKindrelRequest& request) const;

  WorkerPool& ListingPool() const { return *listing_pool_; }

  const std::shared_ptr<const handler::KindrelServiceHandler> Handler;

 private:
  Result<::DriverAvailabilitiesResponse> SetRegular(const ::DriverRegularAvailabilities& request) const;
  Result<::DriverAvailabilitiesResponse> SetPunctual(const ::DriverPunctualAvailabilities& request) const;
  Result<::PassengerTripResponse> SetPassenger(const ::PassengerTripRequest& request) const;
  // `cut` tells whether the search found more journeys than it answers.
  Result<::DriverJourneysResponse> FindJourneys(const ::DriverJourneysRequest& request, bool& cut) const;

  // Destroyed before Handler: its workers may still be converting for callers that gave up.
  std::unique_ptr<WorkerPool> listing_pool_;
};

std::unique_ptr<KindrelServiceServerImpl> NewKindrelServiceServer(
    std::shared_ptr<const handler::KindrelServiceHandler> handler);

// The fixed texts that one operation answers instead of the error's own, by the error's code; a
// code without one keeps the error's text.
struct FailureTexts {
  std::optional<std::string_view> not_found = std::nullopt;
  std::optional<std::string_view> already_exists = std::nullopt;
};
// The error as the operation answers it.
Error Translate(const Error& error, const FailureTexts& texts);

// The call's deadline has passed, or its client cancelled it.
bool CallEnded(const ::grpc::ServerContext& context);
// The answer to a call that has ended: its client has its own already, this one only ends the call.
::grpc::Status ContextEnded(const ::grpc::ServerContext& context);

// A failure as the gRPC runtime sends it: status UNKNOWN with the error's text.
::grpc::Status FailureStatus(const Error& error);

// Puts a result into the call's answer.
template <class Response>
::grpc::Status Answer(Result<Response> result, Response* response) {
  if (!result) return FailureStatus(result.error());
  *response = std::move(*result);
  return ::grpc::Status::OK;
}

}  // namespace kindrel::grpc_server
