/*
 * Decides which operators hear of a booking's change, writes the JSON they get, and builds the SQL
 * that stores it. Recipients gives a sorted list without duplicates, and the statements depend on
 * both properties. The payload is stored as finished text, which EventJson later embeds as it is.
 * Each statement takes the event IDs from a counter row per recipient and inserts the events at
 * once, so the numbers and the events commit or roll back together.
 */
#include "events/event_records.hpp"

#include <algorithm>
#include <cmath>

#include "support/json_writer.hpp"

namespace kindrel::events {
namespace {

// A 64-bit number written into a 32-bit member keeps its low 32 bits, as the REST answers do.
int64_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// Converting a double beyond the int64_t range is undefined, so NaN, infinities and sizes from
// 9.2e18 (just under 2^63) give 0. The rest is cut towards zero: 12.9 gives 12, and 0.7 gives 0,
// which makes BookingPayload leave "distance" out.
int64_t WholeKilometres(double km) {
  if (!std::isfinite(km) || std::abs(km) >= 9.2e18) return 0;
  return static_cast<int64_t>(km);
}

void WriteUser(json::Writer& w, const internal::User& u) {
  w.BeginObject();
  w.Key("id").String(u.ID);
  w.Key("operator").String(u.Operator);
  w.Key("alias").String(u.Alias);
  w.StringIfNotEmpty("firstName", u.FirstName);
  w.StringIfNotEmpty("lastName", u.LastName);
  w.IntIfNotZero("grade", Low32(u.Grade));
  w.StringIfNotEmpty("picture", u.Picture);
  w.StringIfNotEmpty("gender", u.Gender);
  w.BoolIfTrue("verifiedIdentity", u.VerifiedIdentity);
  w.EndObject();
}

// A missing point is written as 0, 0, so both members are present either way, whereas the address
// text of a missing point is left out.
void WritePoint(json::Writer& w, const internal::FeaturePtr& f, const char* lat, const char* lng) {
  w.Key(lat).Double(f ? f->Lat() : 0);
  w.Key(lng).Double(f ? f->Lon() : 0);
}

}  // namespace

std::vector<std::string> Recipients(const internal::Booking& booking, std::string_view changed_by) {
  std::vector<std::string> all{booking.Operator, booking.Passenger.Operator, booking.Driver.Operator};
  const bool internal = changed_by.empty() || changed_by == internal::kInternalGrpcOperator;
  // With operators "a", "b", "a" and a change made by "b", only "a" remains. The list can end up
  // empty, in which case the status statements still change the booking but write no event.
  std::erase_if(all, [&](const std::string& o) { return o.empty() || (!internal && o == changed_by); });
  // std::unique drops only neighbouring duplicates, so the sort must come first. A duplicate left
  // in would make the counters' upsert fail, since ON CONFLICT DO UPDATE may not touch one row
  // twice in a statement.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

// Member for member the answer of GET /bookings/{id}.
std::string BookingPayload(const internal::Booking& b) {
  json::Writer w(true);
  w.BeginObject();
  w.Key("id").String(b.ID);
  w.Key("driver");
  WriteUser(w, b.Driver);
  w.Key("passenger");
  WriteUser(w, b.Passenger);
  w.Key("passengerPickupDate").Int(Low32(b.Pickup_date));
  WritePoint(w, b.PassengerPickupAddress, "passengerPickupLat", "passengerPickupLng");
  WritePoint(w, b.PassengerDropAddress, "passengerDropLat", "passengerDropLng");
  w.StringIfNotEmpty("passengerPickupAddress", b.PassengerPickupAddress ? b.PassengerPickupAddress->Address() : "");
  w.StringIfNotEmpty("passengerDropAddress", b.PassengerDropAddress ? b.PassengerDropAddress->Address() : "");
  w.Key("status").String(b.Status);
  // The test for zero comes after the cut to 32 bits: 4294967296 becomes 0 and is left out.
  w.IntIfNotZero("duration", Low32(b.Duration));
  w.IntIfNotZero("distance", Low32(WholeKilometres(b.Distance)));
  w.Key("price").BeginObject().Key("type").String("FREE").EndObject();
  w.Key("car").BeginObject().EndObject();
  w.EndObject();
  // Stored coordinates are finite (they were encoded on the way in), so the writer cannot fail.
  return std::move(w).Finish().value_or("{}");
}

std::string EventJson(const Event& e) {
  json::Writer w(true);
  w.BeginObject();
  w.Key("id").Int(e.id);
  w.Key("kind").String(e.kind);
  w.Key("time").Int(e.time);
  w.StringIfNotEmpty("bookingId", e.booking_id);
  // Raw inserts the payload unparsed, so it must already be valid JSON. Any kind other than
  // "message" is put under "booking".
  w.Key(e.kind == kMessage ? "message" : "booking").Raw(e.payload);
  w.EndObject();
  return std::move(w).Finish().value_or("{}");
}

// A recipient's first event inserts its counter row with 1; later ones raise it, say from 7 to 8,
// and RETURNING gives 8 as the event ID. The row stays locked until the transaction ends, so a
// recipient's events commit in the order of their IDs, and a reader that has moved its cursor past
// 8 cannot miss a 7 that commits late.
OutboxStatements MakeOutboxStatements(const std::string& schema, const std::string& bookings_table) {
  OutboxStatements s;
  s.events_table = schema + "." + std::string(kEventsTable);
  s.counters_table = schema + "." + std::string(kCountersTable);
  // The recipients come sorted, so that two writers take the counters' rows in the same order.
  const std::string counters = "INSERT INTO " + s.counters_table +
                               " AS c (recipient, last_id) SELECT r, 1 FROM unnest($ARRAY::text[]) WITH ORDINALITY "
                               "AS u(r, n) WHERE_CLAUSE ORDER BY n "
                               "ON CONFLICT (recipient) DO UPDATE SET last_id = c.last_id + 1 "
                               "RETURNING recipient, last_id";
  // Fills in the two placeholders; 6 and 12 are their lengths. The parameter number differs
  // because the recipients are $1 in one statement and $3 in the others.
  auto with = [&](std::string array, std::string where) {
    std::string text = counters;
    text.replace(text.find("$ARRAY"), 6, array);
    text.replace(text.find("WHERE_CLAUSE"), 12, where);
    return text;
  };
  // An empty booking ID is stored as NULL. The text ends with the INSERT's own SELECT, so that
  // EventStore can append a RETURNING clause.
  s.write_events = "WITH ids AS (" + with("$1", "") + ") INSERT INTO " + s.events_table +
                   " (recipient, event_id, kind, booking_id, payload) "
                   "SELECT recipient, last_id, $2::text, NULLIF($3::text, ''), $4::text FROM ids";
  // The EXISTS test keeps the counters still when no booking matched, so no event ID is used up
  // without an event.
  s.update_status_with_events =
      "WITH changed AS (UPDATE " + bookings_table +
      " SET booking_status = $1 WHERE booking_id = $2 RETURNING booking_id::text AS id), ids AS (" +
      with("$3", "WHERE EXISTS (SELECT 1 FROM changed)") + ") INSERT INTO " + s.events_table +
      " (recipient, event_id, kind, booking_id, payload) SELECT recipient, last_id, '" +
      std::string(kBookingStatusChanged) + "', (SELECT id FROM changed LIMIT 1), $4::text FROM ids";
  // When another writer has already moved the booking off status $5, nothing matches and the
  // answer is 0, 0. The outer SELECT reports both counts, as 1 changed with 0 written is also
  // possible, when there are no recipients.
  s.update_status_from_with_events =
      "WITH changed AS (UPDATE " + bookings_table +
      " SET booking_status = $1 WHERE booking_id = $2 AND booking_status = $5 RETURNING booking_id::text AS id), "
      "ids AS (" +
      with("$3", "WHERE EXISTS (SELECT 1 FROM changed)") + "), written AS (INSERT INTO " + s.events_table +
      " (recipient, event_id, kind, booking_id, payload) SELECT recipient, last_id, '" +
      std::string(kBookingStatusChanged) + "', (SELECT id FROM changed LIMIT 1), $4::text FROM ids RETURNING 1) " +
      "SELECT (SELECT count(*) FROM changed), (SELECT count(*) FROM written)";
  return s;
}

}  // namespace kindrel::events
