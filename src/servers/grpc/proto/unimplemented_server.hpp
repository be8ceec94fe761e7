#pragma once

#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>

#include "kindrel-api.grpc.pb.h"

namespace kindrel::grpc_proto {

// "method " + name + " not implemented": the answer to a method that an implementation leaves out.
std::string NotImplementedText(std::string_view method);

// The base every KindrelService implementation derives from: each method answers status 12
// (UNIMPLEMENTED) with our own text, so an implementation only overrides what it serves.
class UnimplementedKindrelServiceServer : public ::KindrelService::Service {
 public:
  ::grpc::Status SetDriverRegularAvailabilities(::grpc::ServerContext* context,
                                                const ::DriverRegularAvailabilities* request,
                                                ::DriverAvailabilitiesResponse* response) override;
  ::grpc::Status SetDriverPunctualAvailabilities(::grpc::ServerContext* context,
                                                 const ::DriverPunctualAvailabilities* request,
                                                 ::DriverAvailabilitiesResponse* response) override;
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
  ::grpc::Status SetPassengerTrip(::grpc::ServerContext* context, const ::PassengerTripRequest* request,
                                  ::PassengerTripResponse* response) override;
};

}  // namespace kindrel::grpc_proto
