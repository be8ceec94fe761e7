/*
 * Supplies the fallback handlers of a gRPC service: each ignores its context, request and response
 * and returns a status naming the method. They share one helper, which takes its text from
 * NotImplementedText, so code and wording are each set in one place. A handler that a derived
 * class does not override still answers from here.
 */
#include "servers/grpc/proto/unimplemented_server.hpp"

namespace kindrel::grpc_proto {

namespace {

::grpc::Status NotImplemented(std::string_view method) {
  return ::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, NotImplementedText(method));
}

}  // namespace

std::string NotImplementedText(std::string_view method) {
  // Appended piece by piece because operator+ does not join a std::string and a string_view before
  // C++26. "DriverJourneys" gives "method DriverJourneys not implemented".
  std::string text = "method ";
  text += method;
  text += " not implemented";
  return text;
}

::grpc::Status UnimplementedKindrelServiceServer::SetDriverRegularAvailabilities(::grpc::ServerContext*,
                                                                                 const ::DriverRegularAvailabilities*,
                                                                                 ::DriverAvailabilitiesResponse*) {
  // The name is a literal, not derived from the function, so renaming the method means changing it
  // here too.
  return NotImplemented("SetDriverRegularAvailabilities");
}

::grpc::Status UnimplementedKindrelServiceServer::SetDriverPunctualAvailabilities(::grpc::ServerContext*,
                                                                                  const ::DriverPunctualAvailabilities*,
                                                                                  ::DriverAvailabilitiesResponse*) {
  // The response type is the same as for the regular availabilities, so the name in the text is
  // what tells the two refusals apart.
  return NotImplemented("SetDriverPunctualAvailabilities");
}

::grpc::Status UnimplementedKindrelServiceServer::CreateBookingKindrel(::grpc::ServerContext*,
                                                                       const ::CreateBookingKindrelRequest*,
                                                                       ::CreateBookingKindrelResponse*) {
  return NotImplemented("CreateBookingKindrel");
}

::grpc::Status UnimplementedKindrelServiceServer::UpdateBookingKindrel(::grpc::ServerContext*,
                                                                       const ::UpdateBookingKindrelRequest*,
                                                                       ::UpdateBookingKindrelResponse*) {
  return NotImplemented("UpdateBookingKindrel");
}

::grpc::Status UnimplementedKindrelServiceServer::GetBookingKindrel(::grpc::ServerContext*,
                                                                    const ::GetBookingKindrelRequest*,
                                                                    ::GetBookingKindrelResponse*) {
  // No lookup takes place: a booking that does not exist gets UNIMPLEMENTED like any other, not
  // NOT_FOUND.
  return NotImplemented("GetBookingKindrel");
}

::grpc::Status UnimplementedKindrelServiceServer::GetBookingsByStatus(::grpc::ServerContext*,
                                                                      const ::GetBookingsByStatusRequest*,
                                                                      ::GetBookingsByStatusResponse*) {
  return NotImplemented("GetBookingsByStatus");
}

::grpc::Status UnimplementedKindrelServiceServer::DriverJourneys(::grpc::ServerContext*, const ::DriverJourneysRequest*,
                                                                 ::DriverJourneysResponse*) {
  return NotImplemented("DriverJourneys");
}

::grpc::Status UnimplementedKindrelServiceServer::SetPassengerTrip(::grpc::ServerContext*,
                                                                   const ::PassengerTripRequest*,
                                                                   ::PassengerTripResponse*) {
  // Without an override here, the generated base class would answer with the same code but an
  // empty text; a method added to the service needs its own handler to keep the wording.
  return NotImplemented("SetPassengerTrip");
}

}  // namespace kindrel::grpc_proto
