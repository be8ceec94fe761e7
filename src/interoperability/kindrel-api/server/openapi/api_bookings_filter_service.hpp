/*
 * Declares the service behind the filtered bookings query, which holds its own ServiceDeps and can
 * be called through a const reference. Page and next_after default to null, so a caller that does
 * not page leaves them out.
 */
#pragma once

#include "interoperability/kindrel-api/server/openapi/api_bookings_filter.hpp"
#include "interoperability/kindrel-api/server/openapi/services.hpp"

namespace kindrel::openapi {

// InteractAPIService::GetBookings also gives this text as its not-found message, so a change here
// alters both answers.
inline constexpr std::string_view kNoRelatedDataParameters = "no related data recheck your parameters";

class BookingsFilterAPIService : public BookingsFilterAPIServicer {
 public:
  explicit BookingsFilterAPIService(ServiceDeps deps) : deps_(std::move(deps)) {}
  // The bookings of one driver or passenger in one status, each with its driver's car.
  ServiceResult FilterBookingsByStatus(const std::string& operator_name, const std::string& status,
                                       const std::string& filter_type, const std::string& id,
                                       const events::ListingPage* page = nullptr,
                                       std::string* next_after = nullptr) const override;

 private:
  ServiceDeps deps_;
};

}  // namespace kindrel::openapi
