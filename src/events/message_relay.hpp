#pragma once

// POST "/messages" with the relay on: a message from one of the caller's users to any stored user
// is kept as an event for the recipient user's operator.

#include <memory>
#include <string>
#include <string_view>

#include "events/event_store.hpp"
#include "handler/handler.hpp"
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"
#include "interoperability/kindrel-api/server/openapi/model_post_connections_request.hpp"

namespace kindrel::events {

inline constexpr std::string_view kFromNotFound = "the from user is not stored";
inline constexpr std::string_view kFromNotOwned = "the from user is not one of the caller's";
inline constexpr std::string_view kToNotFound = "the to user is not stored";
inline constexpr std::string_view kBookingNotFound = "the booking is not stored";
inline constexpr std::string_view kBadUserId = "a user id must be a UUID";
inline constexpr std::string_view kBadBookingId = "bookingId must be a UUID";
inline constexpr std::string_view kNoMessagesTables = "messages cannot be kept: the database has no events tables";
inline constexpr std::string_view kRelayFailed = "PostConnections internal server error";

class MessageRelay {
 public:
  MessageRelay(std::shared_ptr<const handler::KindrelServiceHandler> handler, std::shared_ptr<const EventStore> store)
      : handler_(std::move(handler)), store_(std::move(store)) {}

  // The relay when `relay_messages` ("events.relay_messages") is on; null otherwise.
  static std::shared_ptr<const MessageRelay> Make(bool relay_messages,
                                                  std::shared_ptr<const handler::KindrelServiceHandler> handler,
                                                  std::shared_ptr<const storage::Storage> storage);

  // 201 {"id":"<message ID>"}; 400 for a user ID that is no UUID, 404 for a user or booking that is
  // not stored (or a booking the caller may not see), 403 for a from user of another operator.
  openapi::ServiceResult Relay(const std::string& caller, const openapi::PostConnectionsRequest& message) const;

 private:
  std::shared_ptr<const handler::KindrelServiceHandler> handler_;
  std::shared_ptr<const EventStore> store_;
};

}  // namespace kindrel::events
