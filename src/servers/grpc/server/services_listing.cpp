// Listing a user's bookings by status.
#include <chrono>
#include <string>
#include <utility>

#include "servers/grpc/server/booking_listing.hpp"
#include "servers/grpc/server/booking_status.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_server {

namespace {

// The caller gave up: it has its own answer already, this one only ends the call.
::grpc::Status ContextEnded(const ::grpc::ServerContext& context) {
  if (context.deadline() <= std::chrono::system_clock::now()) {
    return ::grpc::Status(::grpc::StatusCode::DEADLINE_EXCEEDED, std::string(kContextDeadlineExceeded));
  }
  return ::grpc::Status(::grpc::StatusCode::CANCELLED, std::string(kContextCanceled));
}

}  // namespace

::grpc::Status KindrelServiceServerImpl::GetBookingsByStatus(::grpc::ServerContext* context,
                                                             const ::GetBookingsByStatusRequest* request,
                                                             ::GetBookingsByStatusResponse* response) {
  // Type and status are not checked: every number has a text.
  if (request->user_id().empty()) return FailureStatus(Error(std::string(kMissingRequiredFields)));
  auto bookings = Handler->GetBookingsByStatus(BookingStatusText(request->status()), UserTypeText(request->type()),
                                               request->user_id());
  if (!bookings) return FailureStatus(Translate(bookings.error(), {.not_found = kInvalidId}));

  auto converted = convertInternalBookingsToProto(*this, std::move(*bookings));
  while (converted.wait_for(kCancellationPoll) != std::future_status::ready) {
    if (context != nullptr && context->IsCancelled()) return ContextEnded(*context);
  }
  auto list = converted.get();
  if (!list) return FailureStatus(list.error());
  for (auto& booking : *list) *response->add_booking() = std::move(booking);
  return ::grpc::Status::OK;
}

}  // namespace kindrel::grpc_server
