/*
 * Wraps each of two gRPC services in a guard that lets a call through only when its metadata
 * carries the expected bearer token. The GuardedByToken overloads take ownership of a service and
 * its token and return the guard as a plain grpc::Service, to be registered in the service's
 * place. A guarded method first asks CarriesToken, then either refuses or passes the same context,
 * request and response to the inner service and returns its status unchanged.
 */
#include "servers/grpc/server/token_guard.hpp"

#include <openssl/crypto.h>

#include <utility>

namespace kindrel::grpc_server {
namespace {

// The trailing space belongs to the prefix, so the token starts at offset 7 of the metadata value.
constexpr std::string_view kBearer = "Bearer ";

class TokenGuard final : public ::KindrelService::Service {
 public:
  TokenGuard(std::unique_ptr<::KindrelService::Service> inner, std::string token)
      : inner_(std::move(inner)), token_(std::move(token)) {}

// Each use defines one override, so a signature that differs from the generated service does not
// compile. A service method without a line here falls to the generated base class, which answers
// UNIMPLEMENTED and does not reach inner_.
#define KINDREL_GUARDED(Method, Request, Response)                                                                 \
  ::grpc::Status Method(::grpc::ServerContext* context, const ::Request* request, ::Response* response) override { \
    if (!CarriesToken(*context, token_))                                                                           \
      return ::grpc::Status(::grpc::StatusCode::UNAUTHENTICATED, std::string(kTokenRefused));                      \
    return inner_->Method(context, request, response);                                                             \
  }
  KINDREL_GUARDED(SetDriverRegularAvailabilities, DriverRegularAvailabilities, DriverAvailabilitiesResponse)
  KINDREL_GUARDED(SetDriverPunctualAvailabilities, DriverPunctualAvailabilities, DriverAvailabilitiesResponse)
  KINDREL_GUARDED(CreateBookingKindrel, CreateBookingKindrelRequest, CreateBookingKindrelResponse)
  KINDREL_GUARDED(UpdateBookingKindrel, UpdateBookingKindrelRequest, UpdateBookingKindrelResponse)
  KINDREL_GUARDED(GetBookingKindrel, GetBookingKindrelRequest, GetBookingKindrelResponse)
  KINDREL_GUARDED(GetBookingsByStatus, GetBookingsByStatusRequest, GetBookingsByStatusResponse)
  KINDREL_GUARDED(DriverJourneys, DriverJourneysRequest, DriverJourneysResponse)
  KINDREL_GUARDED(SetPassengerTrip, PassengerTripRequest, PassengerTripResponse)
#undef KINDREL_GUARDED

 private:
  // Owned by the guard, so the inner service lives as long as the guard that forwards to it.
  const std::unique_ptr<::KindrelService::Service> inner_;
  const std::string token_;
};

class EventsTokenGuard final : public ::KindrelEventsService::Service {
 public:
  EventsTokenGuard(std::unique_ptr<::KindrelEventsService::Service> inner, std::string token)
      : inner_(std::move(inner)), token_(std::move(token)) {}

  ::grpc::Status GetEvents(::grpc::ServerContext* context, const ::GetEventsRequest* request,
                           ::GetEventsResponse* response) override {
    if (!CarriesToken(*context, token_))
      return ::grpc::Status(::grpc::StatusCode::UNAUTHENTICATED, std::string(kTokenRefused));
    return inner_->GetEvents(context, request, response);
  }

 private:
  const std::unique_ptr<::KindrelEventsService::Service> inner_;
  const std::string token_;
};

}  // namespace

bool CarriesToken(const ::grpc::ServerContext& context, std::string_view token) {
  const auto& metadata = context.client_metadata();
  const auto [first, last] =
      metadata.equal_range(::grpc::string_ref(kAuthorizationMetadata.data(), kAuthorizationMetadata.size()));
  // Client metadata is a multimap. Exactly one entry is accepted: a missing or repeated one is
  // refused, so there is no choosing among several values.
  if (first == last || std::next(first) != last) return false;
  const std::string_view value(first->second.data(), first->second.size());
  // The lengths must agree before the comparison below, which reads token.size() bytes from both
  // sides. For the token "abc" the value must have 7 + 3 = 10 characters.
  if (value.size() != kBearer.size() + token.size() || !value.starts_with(kBearer)) return false;
  return CRYPTO_memcmp(value.data() + kBearer.size(), token.data(), token.size()) == 0;
}

std::unique_ptr<::grpc::Service> GuardedByToken(std::unique_ptr<::KindrelService::Service> service, std::string token) {
  return std::make_unique<TokenGuard>(std::move(service), std::move(token));
}

}  // namespace kindrel::grpc_server

namespace kindrel::grpc_server {

std::unique_ptr<::grpc::Service> GuardedByToken(std::unique_ptr<::KindrelEventsService::Service> service,
                                                std::string token) {
  return std::make_unique<EventsTokenGuard>(std::move(service), std::move(token));
}

}  // namespace kindrel::grpc_server
