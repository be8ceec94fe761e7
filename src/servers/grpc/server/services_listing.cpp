// Listing a user's bookings by status.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "servers/grpc/server/booking_listing.hpp"
#include "servers/grpc/server/booking_status.hpp"
#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_server {

::grpc::Status KindrelServiceServerImpl::GetBookingsByStatus(::grpc::ServerContext* context,
                                                             const ::GetBookingsByStatusRequest* request,
                                                             ::GetBookingsByStatusResponse* response) {
  // Type and status are not checked: every number has a text.
  if (request->user_id().empty()) return FailureStatus(Error::InvalidArgument(std::string(kMissingRequiredFields)));
  auto listing = Handler->GetBookingsByStatusHeld(BookingStatusText(request->status()), UserTypeText(request->type()),
                                                  request->user_id());
  if (!listing) return FailureStatus(Translate(listing.error(), {.not_found = kInvalidId}));

  // The listing's turn is held until the answer is made, here and by the conversion.
  const std::shared_ptr<void> turn = listing->turn;
  auto converted = convertInternalBookingsToProto(*this, std::move(*listing));
  while (converted.wait_for(kCancellationPoll) != std::future_status::ready) {
    if (context != nullptr && context->IsCancelled()) return ContextEnded(*context);
  }
  auto list = converted.get();
  if (!list) return FailureStatus(list.error());
  for (auto& booking : *list) *response->add_booking() = std::move(booking);
  return ::grpc::Status::OK;
}

}  // namespace kindrel::grpc_server
