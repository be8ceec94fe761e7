/*
 * Answers a pull of the events addressed to "internal-grpc": it checks the cursor and the size,
 * reads one page from the store and copies each event out, both as plain fields and as its full
 * JSON.
 */
#include "events/grpc_events.hpp"

#include <algorithm>

namespace kindrel::events {

::grpc::Status EventsServiceImpl::GetEvents(::grpc::ServerContext*, const ::GetEventsRequest* request,
                                            ::GetEventsResponse* response) {
  if (request->after() < 0) return {::grpc::StatusCode::INVALID_ARGUMENT, std::string(kBadCursor)};
  if (request->limit() < 0) return {::grpc::StatusCode::INVALID_ARGUMENT, std::string(kBadLimit)};
  // An unset field reads as 0, hence the default size for it; 5000 is cut to 1000.
  const int64_t limit = request->limit() == 0 ? kDefaultPageSize : std::min<int64_t>(request->limit(), kMostPageSize);
  // Set before the store is looked at, so that a caller without a store gets its own cursor back.
  response->set_next(request->after());
  if (!store_) return ::grpc::Status::OK;
  auto page = store_->Read(std::string(internal::kInternalGrpcOperator), request->after(), limit);
  if (!page) return {::grpc::StatusCode::UNAVAILABLE, page.error().message()};
  for (const auto& e : page->events) {
    auto* out = response->add_events();
    out->set_id(e.id);
    out->set_kind(e.kind);
    out->set_time(e.time);
    out->set_booking_id(e.booking_id);
    out->set_json(EventJson(e));
  }
  response->set_next(page->next);
  return ::grpc::Status::OK;
}

}  // namespace kindrel::events
