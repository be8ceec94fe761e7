/*
 * Answers KindrelService calls and turns their failures into gRPC statuses. The overrides here
 * pass the request to a const method that returns a Result, and Answer moves its value into the
 * response or sends its error through FailureStatus. CreateBookingKindrel and DriverJourneys also
 * use the call's context, one to report a call that ended early, the other to mark a shortened
 * listing.
 */
#include "servers/grpc/server/services.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "servers/grpc/server/conversions.hpp"
#include "servers/grpc/server/messages.hpp"

namespace kindrel::grpc_server {

KindrelServiceServerImpl::KindrelServiceServerImpl(std::shared_ptr<const handler::KindrelServiceHandler> handler)
    : Handler(std::move(handler)), listing_pool_(std::make_unique<WorkerPool>("kindrel-grpc-list", kListingWorkers)) {}

std::unique_ptr<KindrelServiceServerImpl> NewKindrelServiceServer(
    std::shared_ptr<const handler::KindrelServiceHandler> handler) {
  return std::make_unique<KindrelServiceServerImpl>(std::move(handler));
}

// Replaces the text and keeps the code: with not_found set to "invalid ID", a kNotFound error
// stays kNotFound but carries that text. With already_exists unset, a kAlreadyExists error comes
// back unchanged.
Error Translate(const Error& error, const FailureTexts& texts) {
  std::optional<std::string_view> text;
  if (error.Is(ErrorCode::kNotFound)) text = texts.not_found;
  else if (error.Is(ErrorCode::kAlreadyExists)) text = texts.already_exists;
  if (!text) return error;
  return Error(error.code(), std::string(*text));
}

bool CallEnded(const ::grpc::ServerContext& context) {
  // The clock is compared as well, so a call counts as ended from the moment its deadline is
  // reached, even if the runtime has not marked it cancelled yet.
  return context.IsCancelled() || context.deadline() <= std::chrono::system_clock::now();
}

::grpc::Status ContextEnded(const ::grpc::ServerContext& context) {
  // Tested first because a call past its deadline can be marked cancelled too, and would otherwise
  // be reported as CANCELLED.
  if (context.deadline() <= std::chrono::system_clock::now()) {
    return ::grpc::Status(::grpc::StatusCode::DEADLINE_EXCEEDED, std::string(kContextDeadlineExceeded));
  }
  // A call that is still running would also get this status, so check CallEnded before calling.
  return ::grpc::Status(::grpc::StatusCode::CANCELLED, std::string(kContextCanceled));
}

::grpc::Status FailureStatus(const Error& error) {
  // The error's code is dropped: kNotFound and kAlreadyExists both reach the client as UNKNOWN, so
  // only the text tells them apart.
  return ::grpc::Status(::grpc::StatusCode::UNKNOWN, error.message());
}

::grpc::Status KindrelServiceServerImpl::SetDriverRegularAvailabilities(::grpc::ServerContext*,
                                                                        const ::DriverRegularAvailabilities* request,
                                                                        ::DriverAvailabilitiesResponse* response) {
  return Answer(SetRegular(*request), response);
}

::grpc::Status KindrelServiceServerImpl::SetDriverPunctualAvailabilities(::grpc::ServerContext*,
                                                                         const ::DriverPunctualAvailabilities* request,
                                                                         ::DriverAvailabilitiesResponse* response) {
  return Answer(SetPunctual(*request), response);
}

::grpc::Status KindrelServiceServerImpl::SetPassengerTrip(::grpc::ServerContext*, const ::PassengerTripRequest* request,
                                                          ::PassengerTripResponse* response) {
  return Answer(SetPassenger(*request), response);
}

::grpc::Status KindrelServiceServerImpl::CreateBookingKindrel(::grpc::ServerContext* context,
                                                              const ::CreateBookingKindrelRequest* request,
                                                              ::CreateBookingKindrelResponse* response) {
  auto created = CreateBooking(*request, context);
  // Only a failure is replaced by the ended status; a booking that was created is answered as such
  // even if the deadline has passed meanwhile.
  if (!created && context != nullptr && CallEnded(*context)) return ContextEnded(*context);
  return Answer(std::move(created), response);
}

::grpc::Status KindrelServiceServerImpl::UpdateBookingKindrel(::grpc::ServerContext*,
                                                              const ::UpdateBookingKindrelRequest* request,
                                                              ::UpdateBookingKindrelResponse* response) {
  return Answer(UpdateBooking(*request), response);
}

::grpc::Status KindrelServiceServerImpl::GetBookingKindrel(::grpc::ServerContext*,
                                                           const ::GetBookingKindrelRequest* request,
                                                           ::GetBookingKindrelResponse* response) {
  return Answer(GetBooking(*request), response);
}

::grpc::Status KindrelServiceServerImpl::DriverJourneys(::grpc::ServerContext* context,
                                                        const ::DriverJourneysRequest* request,
                                                        ::DriverJourneysResponse* response) {
  bool cut = false;
  ::grpc::Status status = Answer(FindJourneys(*request, cut), response);
  // Trailing metadata leaves with the status, so it must be added before returning; a complete
  // listing carries no such key.
  if (cut && context != nullptr) context->AddTrailingMetadata(std::string(kJourneysCutMetadata), "true");
  return status;
}

}  // namespace kindrel::grpc_server
