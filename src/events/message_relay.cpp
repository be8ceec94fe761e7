/*
 * Checks a message between two users and stores it as an event for the operator of the user it is
 * addressed to. Relay goes from the cheap checks to the lookups and writes only when all have
 * passed, so a refused message leaves nothing behind. Delivery is not done here: the stored event
 * waits to be pulled or pushed.
 */
#include "events/message_relay.hpp"

#include <openssl/rand.h>

#include "interoperability/kindrel-api/server/openapi/model_user.hpp"
#include "events/event_metrics.hpp"
#include "support/json_writer.hpp"
#include "support/uuid.hpp"

namespace kindrel::events {
namespace {

// Makes a random (version 4) UUID, or an empty string when no random bytes are to be had, which
// Relay turns into a 500. The masks set the version and variant bits: 0xab in byte 6 becomes 0x4b,
// and 0xff in byte 8 becomes 0xbf.
std::string NewMessageId() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return "";
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

openapi::ServiceResult Refuse(int status, ErrorCode code, std::string_view text) {
  return {openapi::Response(status), Error(code, std::string(text))};
}

// The operator of the stored user with this ID, passenger or driver; empty when neither is stored.
Result<std::string> OperatorOf(const handler::KindrelServiceHandler& handler, const std::string& id) {
  // Only "not found" leads on to the next lookup. Any other error is passed up, so that a failing
  // storage is not reported as a user who is not stored. For an ID stored as both, the passenger's
  // operator counts.
  if (auto p = handler.GetPassenger(id)) return p->User.Operator;
  else if (!p.error().Is(ErrorCode::kNotFound)) return std::unexpected(p.error());
  if (auto d = handler.GetDriver(id)) return d->User.Operator;
  else if (!d.error().Is(ErrorCode::kNotFound)) return std::unexpected(d.error());
  return std::string();
}

}  // namespace

std::shared_ptr<const MessageRelay> MessageRelay::Make(bool relay_messages,
                                                       std::shared_ptr<const handler::KindrelServiceHandler> handler,
                                                       std::shared_ptr<const storage::Storage> storage) {
  // A storage without events tables still gives a relay, one with a null store, which answers 501
  // to each message.
  if (!relay_messages || !handler) return nullptr;
  return std::make_shared<const MessageRelay>(std::move(handler), EventStore::Of(std::move(storage)));
}

openapi::ServiceResult MessageRelay::Relay(const std::string& caller, const openapi::PostConnectionsRequest& m) const {
  if (!store_) return Refuse(501, ErrorCode::kInternal, kNoMessagesTables);
  if (!uuid::Parse(m.From.Id) || !uuid::Parse(m.To.Id)) return Refuse(400, ErrorCode::kInvalidArgument, kBadUserId);
  auto from = OperatorOf(*handler_, m.From.Id);
  if (!from) return Refuse(500, ErrorCode::kInternal, kRelayFailed);
  if (from->empty()) return Refuse(404, ErrorCode::kNotFound, kFromNotFound);
  // Comes before the lookup of the to user, so a caller that does not own the from user gets 403
  // whether or not the other user exists.
  if (*from != caller) return Refuse(403, ErrorCode::kNotAllowed, kFromNotOwned);
  auto to = OperatorOf(*handler_, m.To.Id);
  if (!to) return Refuse(500, ErrorCode::kInternal, kRelayFailed);
  if (to->empty()) return Refuse(404, ErrorCode::kNotFound, kToNotFound);
  if (!m.BookingId.empty()) {
    if (!uuid::Parse(m.BookingId)) return Refuse(400, ErrorCode::kInvalidArgument, kBadBookingId);
    // Looks the booking up in the caller's name, so the handler applies that operator's view of
    // it.
    auto booking = handler_->GetBooking(m.BookingId, handler::Caller::Operator(caller));
    if (!booking) {
      if (booking.error().Is(ErrorCode::kNotFound) || booking.error().Is(ErrorCode::kInvalidArgument))
        return Refuse(404, ErrorCode::kNotFound, kBookingNotFound);
      return Refuse(500, ErrorCode::kInternal, kRelayFailed);
    }
  }
  const std::string id = NewMessageId();
  if (id.empty()) return Refuse(500, ErrorCode::kInternal, kRelayFailed);
  json::Writer w(true);
  w.BeginObject();
  w.Key("id").String(id);
  w.Key("from");
  openapi::WriteUser(w, m.From);
  w.Key("to");
  openapi::WriteUser(w, m.To);
  w.Key("message").String(m.Message);
  w.Key("recipientCarpoolerType").String(m.RecipientCarpoolerType);
  w.StringIfNotEmpty("driverJourneyId", m.DriverJourneyId);
  w.StringIfNotEmpty("passengerJourneyId", m.PassengerJourneyId);
  w.StringIfNotEmpty("bookingId", m.BookingId);
  w.EndObject();
  auto payload = std::move(w).Finish();
  if (!payload) return Refuse(500, ErrorCode::kInternal, kRelayFailed);
  // The event goes to the to user's operator, even when that is the caller itself. The event ID
  // returned is not used: the answer carries the message's own UUID, which is also in the payload.
  auto stored = store_->StoreMessage(*to, m.BookingId, *payload);
  if (!stored) return Refuse(500, ErrorCode::kInternal, kRelayFailed);
  // Counted only once the event is stored, so failed writes do not show in the metric.
  CountWritten(*to);
  // The lambda captures the ID by value, since it may run after Relay has returned.
  return {openapi::Response(201, [id](json::Writer& out) { out.BeginObject().Key("id").String(id).EndObject(); }),
          std::nullopt};
}

}  // namespace kindrel::events
