#pragma once

#include <memory>
#include <string>

#include "interoperability/kindrel-api/server/openapi/error.hpp"
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"
#include "interoperability/kindrel-api/server/openapi/operators_authorization.hpp"
#include "interoperability/kindrel-api/server/openapi/routers.hpp"

#include "events/listing_pages.hpp"

namespace kindrel::openapi {

class BookingsFilterAPIServicer {
 public:
  virtual ~BookingsFilterAPIServicer() = default;
  // With a page, only its bookings, in the order of their IDs; the next page's cursor, while
  // bookings remain, goes to `next_after`.
  virtual ServiceResult FilterBookingsByStatus(const std::string& operator_name, const std::string& status,
                                               const std::string& filter_type, const std::string& id,
                                               const events::ListingPage* page = nullptr,
                                               std::string* next_after = nullptr) const = 0;
};

// GET "/bookings".
class BookingsFilterAPIController : public Router {
 public:
  BookingsFilterAPIController(std::shared_ptr<const BookingsFilterAPIServicer> service, ErrorHandler error_handler,
                              std::shared_ptr<const AuthorizedOperators> operators);
  // The return type is qualified because inside the class the plain name Routes means this method.
  openapi::Routes Routes() const override;
  void FilterBookingsByStatus(ResponseWriter& w, Request& r) const;

 private:
  std::shared_ptr<const BookingsFilterAPIServicer> service_;
  ErrorHandler errorHandler_;
  // Must not be null: it is dereferenced on each request.
  std::shared_ptr<const AuthorizedOperators> operators_;
};

// Whether the request is a booking listing, which may read many rows and wait for a large listing's turn.
bool ListsBookings(const Request& r);

}  // namespace kindrel::openapi
