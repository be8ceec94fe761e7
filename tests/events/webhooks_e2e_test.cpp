// The real service delivers the events of booking changes to the operators' webhooks (small HTTP
// servers of the test), signed, in order per booking, through receiver outages, restarts and with
// two instances at once; and answers them to GET /events.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "e2e/http_call.hpp"
#include "e2e/service_process.hpp"
#include "events/delivery.hpp"
#include "events/message_relay.hpp"
#include "events/webhooks.hpp"
#include "fixtures/postgres.hpp"
#include "kindrel-events.grpc.pb.h"
#include <grpcpp/grpcpp.h>
#include "receiver.hpp"

namespace kindrel::events {
namespace {

using namespace std::chrono_literals;
using e2e::HttpCall;
using kindrel::testing::NewUuid;
using testing::Received;
using testing::Receiver;

// The configuration maps each key to its operator, and requests carry it as the bearer token. The
// webhook secrets below are separate from the keys and sign deliveries.
constexpr const char* kKeyA = "$2a$10$Events.Key.Of.Operator.A.Sixty.Characters.Long.0123456789ab";
constexpr const char* kKeyB = "$2a$10$Events.Key.Of.Operator.B.Sixty.Characters.Long.0123456789ab";
constexpr const char* kSecretA = "secret of a";
constexpr const char* kSecretB = "secret of b";

// Serves for YAML too, where a JSON string is a valid double-quoted scalar, so names with dots,
// colons or dollar signs need no other care.
std::string Quoted(const std::string& s) { return boost::json::serialize(boost::json::value(s)); }

// Two operators of the test's own (fresh names, so that their events are the test's alone), each
// with a webhook to its own receiver.
struct Operators {
  // Each object draws its own names, so a second Operators in a test is a different pair from the
  // fixture's.
  std::string a = "a-" + NewUuid().substr(0, 8) + ".example";
  std::string b = "b-" + NewUuid().substr(0, 8) + ".example";
};

// One running service process with its own port and a generated config.yaml. Several can live at
// once on the same database, which is how the tests with two instances or a restart work: what
// they share is the database and the receivers' URLs.
class Service {
 public:
  // `extra`: lines added to the "events" section; `admin_port`: where /metrics is served, when given.
  Service(const Operators& ops, const Receiver& ra, const Receiver& rb, const std::string& extra = "",
          bool allow_private = true, int admin_port = 0, int grpc_port = 0, const std::string& url_b = "",
          const std::string& url_a = "") {
    port_ = e2e::FreePort();
    auto pg = kindrel::testing::TestPostgres();
    std::string c;
    // A grpc_port of 0 turns the gRPC service off, so it is only offered where a test passes a
    // port.
    c += "name: events-e2e\nservices:\n  grpc:\n    enable: " + std::string(grpc_port ? "true" : "false") +
         "\n    ip: 127.0.0.1\n    port: " + std::to_string(grpc_port) + "\n  kindrel-api:\n    enable: true\n";
    c += "    address: 127.0.0.1:" + std::to_string(port_) + "\n    authorized_operators:\n";
    // This one map holds two kinds of entries: a key that leads to its operator, and below it
    // names with the prefix "webhook:" or "webhook-secret:" followed by the operator. The second
    // kind must not work as a key, which the first test checks.
    c += "      " + Quoted(kKeyA) + ": " + Quoted(ops.a) + "\n      " + Quoted(kKeyB) + ": " + Quoted(ops.b) + "\n";
    // A URL given by the caller takes the place of the receiver's own; the README test uses this
    // to send events to its Python receivers.
    c += "      " + Quoted("webhook:" + ops.a) + ": " + Quoted(url_a.empty() ? ra.Url() : url_a) + "\n";
    c += "      " + Quoted("webhook-secret:" + ops.a) + ": " + Quoted(kSecretA) + "\n";
    c += "      " + Quoted("webhook:" + ops.b) + ": " + Quoted(url_b.empty() ? rb.Url() : url_b) + "\n";
    c += "      " + Quoted("webhook-secret:" + ops.b) + ": " + Quoted(kSecretB) + "\n";
    if (admin_port != 0) c += "admin:\n  address: 127.0.0.1:" + std::to_string(admin_port) + "\n";
    c += std::string("events:\n  allow_private_webhooks: ") + (allow_private ? "true" : "false") +
         "\n  relay_messages: true\n  poll_interval: 0.02\n";
    // `extra` lands inside the events section, directly before "routing:", so its lines need two
    // blanks of indentation and a final line break, as in "  retention: 0.5\n". The short retry
    // settings let tests that need several attempts finish quickly.
    c += "  first_retry: 0.2\n  most_retry: 1\n" + extra;
    // These tests start no routing server, and bookings are still expected to answer 201.
    c += "routing:\n  type: valhalla\n  valhalla:\n    base_url: http://127.0.0.1:9/\n";
    // The schema is the shared one named kindrel and not a scratch schema, so the queries in the
    // tests name kindrel.events and pick rows by recipient.
    c += "storage:\n  db:\n    type: psql\n    psql:\n      host: " + Quoted(pg.host) +
         "\n      port: " + Quoted(pg.port) + "\n      user: " + Quoted(pg.user) +
         "\n      password: " + Quoted(pg.password) + "\n      dbname: " + Quoted(pg.dbname) +
         "\n      sslmode: disable\n      schema: kindrel\n";
    c += "      tables:\n        drivers: drivers\n        passengers: passengers\n        bookings: bookings\n";
    process_ =
        std::make_unique<e2e::ServiceProcess>(std::map<std::string, std::string>{{"config.yaml", c}}, e2e::BaseEnv());
    // EXPECT is used because googletest's fatal assertions cannot be used in a constructor; a
    // service that did not come up shows here with its error output, and the calls after it fail
    // too.
    EXPECT_TRUE(process_->WaitListening(port_, 20s)) << process_->Stderr();
  }
  // Returns once the process has ended or 30 seconds have passed, so that a successor started
  // afterwards does not run beside it.
  void Stop() {
    process_->Signal(SIGTERM);
    EXPECT_TRUE(process_->WaitExit(30s).has_value());
  }
  // The key is sent as given, so a test can pass the wrong operator's key or a text that is no key
  // at all.
  e2e::HttpAnswer Call(const std::string& method, const std::string& target, const char* key,
                       const std::string& body = "") const {
    return HttpCall(method, "http://127.0.0.1:" + std::to_string(port_) + target, body,
                    {std::string("Authorization: Bearer ") + key, "Content-Type: application/json"});
  }
  std::string Stderr() const { return process_->Stderr(); }

 private:
  int port_ = 0;
  std::unique_ptr<e2e::ServiceProcess> process_;
};

// A passenger of A and a driver of B.
struct Users {
  std::string passenger = NewUuid();
  std::string driver = NewUuid();
};

// Has to run before a booking or message is posted, since both refer to these two users. Each
// operator publishes its own user with its own key. The ASSERTs return from this function and not
// from the test that called it.
void Publish(const Service& s, const Operators& ops, const Users& u) {
  auto p = s.Call("POST", "/passenger", kKeyA,
                  R"({"user":{"id":")" + u.passenger + R"(","operator":")" + ops.a + R"(","alias":"rider"}})");
  ASSERT_EQ(p.status, 201) << p.body;
  auto d = s.Call("POST", "/driver_regular_availabilities", kKeyB,
                  R"({"address":"Place Grenette","latitude":45.19,"longitude":5.72,"radius":10,)"
                  R"("availabilities":[],)"
                  R"("user":{"id":")" +
                      u.driver + R"(","operator":")" + ops.b +
                      R"(","alias":"drv"},)"
                      R"("car":{"model":"Zoe","brand":"Renault"}})");
  ASSERT_EQ(d.status, 201) << d.body;
}

// The angle brackets in the departure address are there for the comparison of texts: an event and
// the API's answer must write such characters alike.
std::string BookingJson(const std::string& id, const Users& u, const std::string& op) {
  return R"({"id":")" + id + R"(","passengerId":")" + u.passenger + R"(","driverId":")" + u.driver +
         R"(","status":"WAITING_CONFIRMATION","operator":")" + op +
         R"(","departure_address_lat":45.75,"departure_address_long":4.85,"destination_address_lat":45.76,)"
         R"("destination_address_long":4.83,"departure_address":"Gare <Part-Dieu>","destination_address":"Bellecour",)"
         R"("pickup_date":1704101400})";
}

boost::json::object Json(const std::string& text) { return boost::json::parse(text).as_object(); }

// Whether the request carries a valid signature of its body with `secret`.
bool SignedWith(const Received& r, const std::string& secret) {
  // The header has the form t=T,v1=HEX, where HEX is the HMAC-SHA256 of T, a dot and the raw body.
  // For "t=17,v1=ab" the comma is at 4, so T is the two characters from 2 on, "17", and HEX starts
  // at 4 + 4 = 8.
  const std::string sig = r.Header("kindrel-signature");
  auto comma = sig.find(",v1=");
  // A missing header reads as an empty string and ends here as not signed.
  if (!sig.starts_with("t=") || comma == std::string::npos) return false;
  const std::string t = sig.substr(2, comma - 2);
  return sig.substr(comma + 4) == HexHmacSha256(secret, t + "." + r.body);
}

// The distinct events received, by ID, in the order of their first arrival.
std::vector<boost::json::object> Distinct(const std::vector<Received>& all) {
  std::vector<boost::json::object> out;
  // A refused event is sent again with the same ID, so repeats are dropped by ID. IDs are counted
  // per recipient, so pass the requests of one receiver and not of two together.
  std::set<int64_t> seen;
  for (const auto& r : all)
    if (auto e = Json(r.body); seen.insert(e.at("id").as_int64()).second) out.push_back(std::move(e));
  return out;
}

auto HasEvents(size_t n) {
  return [n](const std::vector<Received>& all) {
    // Works on a copy of its argument because WaitUntil calls it with the receiver's lock held.
    // Requests answered with something other than 200 do not count, and neither do repeats of an
    // event.
    std::vector<Received> ok(all);
    std::erase_if(ok, [](const Received& r) { return r.answered != 200; });
    return Distinct(ok).size() >= n;
  };
}

std::string Sql(const std::string& sql) {
  auto out = kindrel::testing::Exec(kindrel::testing::TestPostgres(), sql);
  // A failed statement marks the test as failed but lets it go on with an empty answer.
  EXPECT_TRUE(out) << (out ? "" : out.error().message());
  return out.value_or("");
}

// Waits until `sql` answers `expected`.
bool WaitSql(const std::string& sql, const std::string& expected) {
  // Asks about every 50 ms for up to 60 seconds. The answer is compared as text, so the callers
  // cast their conditions to text and expect "true".
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms))
    if (Sql(sql) == expected) return true;
  return false;
}

std::string MessageJson(const std::string& from, const std::string& from_op, const std::string& to,
                        const std::string& to_op, const std::string& booking = "") {
  // The bookingId field is left out entirely when no booking is given, as a message need not
  // belong to one.
  return R"({"from":{"id":")" + from + R"(","operator":")" + from_op + R"(","alias":"rider"},"to":{"id":")" + to +
         R"(","operator":")" + to_op +
         R"(","alias":"drv"},"message":"Running 5 minutes late <sorry>",)"
         R"("recipientCarpoolerType":"DRIVER")" +
         (booking.empty() ? "" : R"(,"bookingId":")" + booking + "\"") + "}";
}

class Webhooks : public ::testing::Test {
 protected:
  void SetUp() override { KINDREL_REQUIRE_POSTGRES(); }
  Operators ops_;
  // The receivers belong to the fixture and so outlive a Service made in a test body, which may
  // still be delivering while it shuts down.
  Receiver ra_, rb_;
  Users users_;
};

// Each step waits for the delivery of the one before it. B is told of the creation and the
// cancellation, which A makes, and A of the confirmation, which B makes; nobody hears of its own
// change.
TEST_F(Webhooks, ABookingsCreationConfirmationAndCancellationReachTheOtherOperatorSigned) {
  Service s(ops_, ra_, rb_);
  Publish(s, ops_, users_);
  const std::string id = NewUuid();
  ASSERT_EQ(s.Call("POST", "/bookings", kKeyA, BookingJson(id, users_, ops_.a)).status, 201);
  ASSERT_TRUE(rb_.WaitUntil(HasEvents(1), 30s)) << s.Stderr();
  ASSERT_EQ(s.Call("PATCH", "/bookings/" + id + "?operator=" + ops_.b + "&status=CONFIRMED", kKeyB).status, 200);
  ASSERT_TRUE(ra_.WaitUntil(HasEvents(1), 30s)) << s.Stderr();
  ASSERT_EQ(s.Call("PATCH", "/bookings/" + id + "?operator=" + ops_.a + "&status=CANCELLED", kKeyA).status, 200);
  ASSERT_TRUE(rb_.WaitUntil(HasEvents(2), 30s)) << s.Stderr();

  const auto to_b = Distinct(rb_.Accepted());
  ASSERT_EQ(to_b.size(), 2u);
  EXPECT_EQ(to_b[0].at("id").as_int64(), 1);
  EXPECT_EQ(to_b[0].at("kind").as_string(), "booking.created");
  EXPECT_EQ(to_b[0].at("bookingId").as_string(), id);
  EXPECT_EQ(to_b[1].at("kind").as_string(), "booking.status_changed");
  EXPECT_EQ(to_b[1].at("booking").at("status").as_string(), "CANCELLED");
  const auto to_a = Distinct(ra_.Accepted());
  ASSERT_EQ(to_a.size(), 1u);
  // B's confirmation is the single event for A, and it holds the status as it was then, although
  // the booking is cancelled by now.
  EXPECT_EQ(to_a[0].at("booking").at("status").as_string(), "CONFIRMED");

  // The booking in the event is the one GET /bookings/{id} answers.
  auto read = s.Call("GET", "/bookings/" + id + "?operator=" + ops_.b, kKeyB);
  ASSERT_EQ(read.status, 200);
  // The last event B accepted is the cancellation, which matches the booking's current state. The
  // answer without its last character has to occur in the event's body letter for letter, so field
  // order, number format and escapes must agree too.
  const std::string last_body = rb_.Accepted().back().body;
  EXPECT_NE(last_body.find(read.body.substr(0, read.body.size() - 1)), std::string::npos) << last_body << "\n"
                                                                                          << read.body;

  // Signed with the receiver's own secret: another secret does not check.
  for (const auto& r : rb_.Accepted()) {
    EXPECT_TRUE(SignedWith(r, kSecretB)) << r.headers;
    EXPECT_FALSE(SignedWith(r, kSecretA));
    // A receiver can tell repeats apart by this header without parsing the body.
    EXPECT_EQ(r.Header("kindrel-event-id"), std::to_string(Json(r.body).at("id").as_int64()));
  }

  // The same events are answered to the operator that asks for them, after any cursor.
  auto page = s.Call("GET", "/events?operator=" + ops_.b + "&after=0&limit=1", kKeyB);
  ASSERT_EQ(page.status, 200) << page.body;
  auto first = Json(page.body);
  ASSERT_EQ(first.at("events").as_array().size(), 1u);
  EXPECT_EQ(first.at("next").as_int64(), 1);
  EXPECT_EQ(boost::json::serialize(first.at("events").as_array()[0]), boost::json::serialize(to_b[0]));
  auto rest = Json(s.Call("GET", "/events?operator=" + ops_.b + "&after=1", kKeyB).body);
  ASSERT_EQ(rest.at("events").as_array().size(), 1u);
  EXPECT_EQ(rest.at("next").as_int64(), 2);
  auto none = Json(s.Call("GET", "/events?operator=" + ops_.b + "&after=2", kKeyB).body);
  EXPECT_TRUE(none.at("events").as_array().empty());
  EXPECT_EQ(none.at("next").as_int64(), 2);
  // Another operator's key does not read B's events; a bad cursor is refused.
  EXPECT_EQ(s.Call("GET", "/events?operator=" + ops_.b, kKeyA).status, 401);
  EXPECT_EQ(s.Call("GET", "/events?operator=" + ops_.b + "&after=-1", kKeyB).status, 400);
  EXPECT_EQ(s.Call("GET", "/events?operator=" + ops_.b + "&limit=x", kKeyB).status, 400);
  // A webhook entry is no key.
  EXPECT_EQ(s.Call("GET", "/events?operator=" + rb_.Url(), ("webhook:" + ops_.b).c_str()).status, 401);
}

// Events created while the receiver fails, and while the service is stopped, all arrive once it
// answers, each booking's in order.
TEST_F(Webhooks, AReceiverThatFailsAndAServiceThatRestartsLoseNothingAndKeepEachBookingsOrder) {
  // Set before the service starts, so no event can be accepted before the restart.
  rb_.AnswerWith(500);
  auto s = std::make_unique<Service>(ops_, ra_, rb_);
  Publish(*s, ops_, users_);
  constexpr int kBookings = 5;
  std::vector<std::string> ids;
  for (int i = 0; i < kBookings; ++i) {
    ids.push_back(NewUuid());
    // A makes both changes, so both events go to B: five bookings give ten events.
    ASSERT_EQ(s->Call("POST", "/bookings", kKeyA, BookingJson(ids.back(), users_, ops_.a)).status, 201);
    ASSERT_EQ(s->Call("PATCH", "/bookings/" + ids.back() + "?operator=" + ops_.a + "&status=CANCELLED", kKeyA).status,
              200);
  }
  // Refused a few times each, then the service stops and comes back.
  ASSERT_TRUE(rb_.WaitUntil([](const std::vector<Received>& all) { return all.size() >= 8; }, 30s));
  s->Stop();
  s = std::make_unique<Service>(ops_, ra_, rb_);
  // The new process also meets the failing receiver for a while before it is answered with 200.
  std::this_thread::sleep_for(1s);
  rb_.AnswerWith(200);
  ASSERT_TRUE(rb_.WaitUntil(HasEvents(2 * kBookings), 60s)) << s->Stderr();

  const auto events = Distinct(rb_.Accepted());
  EXPECT_EQ(events.size(), 2u * kBookings);
  // Order is checked within a booking and not across bookings, because retries may let one
  // booking's events overtake another's.
  std::map<std::string, std::vector<std::string>> per_booking;
  for (const auto& e : events)
    per_booking[std::string(e.at("bookingId").as_string())].push_back(std::string(e.at("kind").as_string()));
  // A booking without accepted events gets an empty list from the map and fails the comparison.
  for (const auto& id : ids)
    EXPECT_EQ(per_booking[id], (std::vector<std::string>{"booking.created", "booking.status_changed"})) << id;
}

// Two instances on one database: every event delivered, none twice, with a receiver that always
// accepts (a second delivery could only come from two claims of one event).
TEST_F(Webhooks, TwoInstancesDeliverEveryEventOnce) {
  Service one(ops_, ra_, rb_), two(ops_, ra_, rb_);
  Publish(one, ops_, users_);
  constexpr int kBookings = 20;
  for (int i = 0; i < kBookings; ++i) {
    // Odd bookings go through one instance and even ones through the other, so both write events
    // to the same recipient's sequence while either may deliver them.
    const Service& s = i % 2 ? one : two;
    const std::string id = NewUuid();
    ASSERT_EQ(s.Call("POST", "/bookings", kKeyA, BookingJson(id, users_, ops_.a)).status, 201);
    // The passenger's operator may cancel (only the driver's confirms).
    ASSERT_EQ(s.Call("PATCH", "/bookings/" + id + "?operator=" + ops_.a + "&status=CANCELLED", kKeyA).status, 200);
  }
  ASSERT_TRUE(rb_.WaitUntil(HasEvents(2 * kBookings), 60s));
  // Leaves time for a second delivery to arrive, which the wait above would not notice because it
  // counts distinct events.
  std::this_thread::sleep_for(500ms);
  // The multiset keeps repeats: 40 entries mean 40 requests came in, and 40 distinct IDs mean that
  // none of them was a repeat.
  std::multiset<int64_t> ids;
  for (const auto& r : rb_.All()) ids.insert(Json(r.body).at("id").as_int64());
  EXPECT_EQ(ids.size(), 2u * kBookings);
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), 2u * kBookings);
}

TEST_F(Webhooks, AMessageReachesItsRecipientsOperatorAndRefusalsKeepNothing) {
  Service s(ops_, ra_, rb_);
  Publish(s, ops_, users_);
  const std::string booking = NewUuid();
  ASSERT_EQ(s.Call("POST", "/bookings", kKeyA, BookingJson(booking, users_, ops_.a)).status, 201);
  // The operator in the query is the sender's, A; the message then goes to the operator of the
  // user it is addressed to, B.
  const std::string to_b = "/messages?operator=" + ops_.a;

  // An empty text means that the answer's body is not compared.
  struct Refusal {
    std::string target;
    const char* key;
    std::string body;
    long status;
    std::string text;
  };
  // The rows go from who is asking to what is asked: 401 when the key does not fit the operator or
  // none is named, 403 when B writes in the name of A's passenger, 404 for an unknown sender,
  // recipient or booking, 400 for a malformed user ID or an unknown shape, and 422 for a message
  // that lacks required parts.
  const std::vector<Refusal> refusals{
      {to_b, kKeyB, MessageJson(users_.passenger, ops_.a, users_.driver, ops_.b), 401, ""},
      {"/messages", kKeyA, MessageJson(users_.passenger, ops_.a, users_.driver, ops_.b), 401, ""},
      {"/messages?operator=" + ops_.b, kKeyB, MessageJson(users_.passenger, ops_.a, users_.driver, ops_.b), 403,
       std::string(kFromNotOwned)},
      {to_b, kKeyA, MessageJson(NewUuid(), ops_.a, users_.driver, ops_.b), 404, std::string(kFromNotFound)},
      {to_b, kKeyA, MessageJson(users_.passenger, ops_.a, NewUuid(), ops_.b), 404, std::string(kToNotFound)},
      {to_b, kKeyA, MessageJson(users_.passenger, ops_.a, users_.driver, ops_.b, NewUuid()), 404,
       std::string(kBookingNotFound)},
      {to_b, kKeyA, MessageJson(users_.passenger, ops_.a, "not-a-uuid", ops_.b), 400, std::string(kBadUserId)},
      {to_b, kKeyA, R"({"nope":1})", 400, ""},
      {to_b, kKeyA, R"({"to":{"id":"x","operator":"y","alias":"z"}})", 422, ""},
  };
  for (const auto& r : refusals) {
    auto answer = s.Call("POST", r.target, r.key, r.body);
    EXPECT_EQ(answer.status, r.status) << r.body << " " << answer.body;
    if (!r.text.empty()) {
      // A refusal's body is its text as a JSON string with a line break after it.
      EXPECT_EQ(answer.body, Quoted(r.text) + "\n");
    }
  }
  auto sent = s.Call("POST", to_b, kKeyA, MessageJson(users_.passenger, ops_.a, users_.driver, ops_.b, booking));
  ASSERT_EQ(sent.status, 201) << sent.body;
  // The ID answered to the sender is the one the recipient's operator finds in the event, so both
  // sides can refer to the same message.
  const std::string message_id(Json(sent.body).at("id").as_string());
  ASSERT_TRUE(rb_.WaitUntil(HasEvents(2), 30s)) << s.Stderr();
  const auto events = Distinct(rb_.Accepted());
  ASSERT_EQ(events.size(), 2u);  // the booking's creation, then the message: none of the refusals
  EXPECT_EQ(events[1].at("kind").as_string(), "message");
  EXPECT_EQ(events[1].at("bookingId").as_string(), booking);
  EXPECT_EQ(events[1].at("message").at("id").as_string(), message_id);
  EXPECT_EQ(events[1].at("message").at("message").as_string(), "Running 5 minutes late <sorry>");
  EXPECT_EQ(events[1].at("message").at("from").at("id").as_string(), users_.passenger);
  // A made the booking and sent the message, so its own webhook hears of neither.
  EXPECT_TRUE(ra_.All().empty());
}

// The operator's own applications read theirs from KindrelEventsService beside KindrelService.
TEST_F(Webhooks, TheEventsOfTheOperatorsOwnDoorAreReadOverGrpc) {
  const int grpc_port = e2e::FreePort();
  Service s(ops_, ra_, rb_, "", true, 0, grpc_port);
  Publish(s, ops_, users_);
  // The driver is the operator's own.
  Sql("UPDATE kindrel.drivers SET operator = 'internal-grpc' WHERE driver_id::text = '" + users_.driver + "'");
  const std::string booking = NewUuid();
  ASSERT_EQ(s.Call("POST", "/bookings", kKeyA, BookingJson(booking, users_, ops_.a)).status, 201);

  auto stub = KindrelEventsService::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(grpc_port), grpc::InsecureChannelCredentials()));
  std::optional<KindrelEvent> found;
  // This recipient's name is not fresh, so its list may hold events of other tests and has to be
  // paged through. The loop ends when the booking is found or when next stops moving; previous
  // starts at -1 so that the first page, after 0, is fetched.
  int64_t after = 0, previous = -1;
  while (!found && after != previous) {
    // gRPC allows a ClientContext for one call only, so each page takes a new one.
    grpc::ClientContext ctx;
    GetEventsRequest request;
    request.set_after(after);
    request.set_limit(1000);
    GetEventsResponse response;
    auto status = stub->GetEvents(&ctx, request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    for (const auto& e : response.events()) {
      EXPECT_GT(e.id(), after);
      if (e.booking_id() == booking) found = e;
    }
    previous = after;
    after = response.next();
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->kind(), "booking.created");
  EXPECT_EQ(Json(found->json()).at("booking").at("driver").at("operator").as_string(), "internal-grpc");

  grpc::ClientContext ctx;
  GetEventsRequest bad;
  bad.set_after(-1);
  GetEventsResponse ignored;
  // A negative cursor is refused here as well, like the 400 of GET /events.
  EXPECT_EQ(stub->GetEvents(&ctx, bad, &ignored).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

std::string NextAfter(const e2e::HttpAnswer& a) {
  // Header names are compared without regard to case. Lower-casing keeps the length, so a position
  // found in the copy also holds in the original, from which the value is cut with its case kept.
  std::string lower = a.headers;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto at = lower.find("next-after: ");
  // No header means there is no further page, and the paging loop ends on the empty string.
  if (at == std::string::npos) return "";
  return a.headers.substr(at + 12, a.headers.find("\r\n", at) - at - 12);
}

std::vector<std::string> IdsOf(const std::string& body) {
  std::vector<std::string> ids;
  // Kept in a variable because the loop runs over a reference into it; iterating over the parse
  // result directly could leave that reference dangling.
  const boost::json::value parsed = boost::json::parse(body);
  for (const auto& b : parsed.as_array()) ids.emplace_back(b.at("id").as_string());
  return ids;
}

// Without a limit the listing comes whole and has no Next-After header; with one it comes in order
// of ID, each page naming where the next begins.
TEST_F(Webhooks, ListingsComeInPagesWhenAskedAndWholeOtherwise) {
  Service s(ops_, ra_, rb_);
  Publish(s, ops_, users_);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(NewUuid());
    ASSERT_EQ(s.Call("POST", "/bookings", kKeyA, BookingJson(ids.back(), users_, ops_.a)).status, 201);
  }
  // Sorted because pages are expected in order of ID. The whole listing is sorted before it is
  // compared, so its own order is left open.
  std::sort(ids.begin(), ids.end());
  const std::string listing = "/bookings?operator=" + ops_.a +
                              "&status=WAITING_CONFIRMATION&filterType=passenger&Id=" + users_.passenger;
  auto whole = s.Call("GET", listing, kKeyA);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(NextAfter(whole), "");
  auto all = IdsOf(whole.body);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, ids);

  std::vector<std::string> paged;
  std::string after;
  std::vector<size_t> sizes;
  // Five bookings at two a page give 2, 2 and 1, and the last page has no cursor. The bound of ten
  // pages stops the loop if a cursor should not advance.
  do {
    auto page = s.Call("GET", listing + "&limit=2" + (after.empty() ? "" : "&after=" + after), kKeyA);
    ASSERT_EQ(page.status, 200) << page.body;
    auto got = IdsOf(page.body);
    sizes.push_back(got.size());
    paged.insert(paged.end(), got.begin(), got.end());
    after = NextAfter(page);
    if (!after.empty()) {
      // The cursor is the ID of the page's last booking, and the next page starts behind it.
      EXPECT_EQ(after, got.back());
    }
  } while (!after.empty() && sizes.size() < 10);
  EXPECT_EQ(paged, ids);
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1}));
  // The cursor also works without a limit: after the fourth ID the fifth is left.
  EXPECT_EQ(IdsOf(s.Call("GET", listing + "&after=" + ids[3], kKeyA).body), std::vector<std::string>{ids[4]});
  EXPECT_EQ(s.Call("GET", listing + "&limit=0", kKeyA).status, 400);
  EXPECT_EQ(s.Call("GET", listing + "&limit=two", kKeyA).status, 400);
}

// The README's Python receiver, run as it stands, in the background; stopped on destruction.
class ReadmeReceiver {
 public:
  ReadmeReceiver(const std::string& secret) : port_(e2e::FreePort()) {
    std::ifstream in(kindrel::testing::SourceDir() + "/README.md");
    std::string readme((std::istreambuf_iterator<char>(in)), {});
    // The section's heading is found first, so that a Python block elsewhere in front of it is not
    // taken.
    auto section = readme.find("## Receiving events");
    auto start = readme.find("```python\n", section);
    // The 10 is the length of the opening fence with its line break, so the script runs from start
    // + 10 up to the closing fence.
    auto end = readme.find("```\n", start + 10);
    EXPECT_NE(start, std::string::npos);
    dir_ = std::filesystem::temp_directory_path() / ("receiver-" + NewUuid());
    std::filesystem::create_directories(dir_);
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // on disk before it is run.
    std::ofstream(dir_ / "receiver.py") << readme.substr(start + 10, end - start - 10);
    const std::string command = "cd " + dir_.string() + " && PORT=" + std::to_string(port_) +
                                " KINDREL_WEBHOOK_SECRET='" + secret +
                                "' python3 receiver.py > out 2> err & echo $! > pid";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Gives the script up to ten seconds, 200 times 50 ms, to listen. Running out of time is not
    // reported here but shows later as missing output.
    for (int i = 0; i < 200 && !e2e::Listening(port_); ++i) std::this_thread::sleep_for(50ms);
  }
  ~ReadmeReceiver() {
    std::ifstream pid(dir_ / "pid");
    int n = 0;
    if (pid >> n && n > 0) ::kill(n, SIGTERM);
    std::filesystem::remove_all(dir_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Reads the file anew on each call, so a test can poll it while the script is still writing.
  std::string Out() const {
    std::ifstream in(dir_ / "out");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

 private:
  int port_;
  std::filesystem::path dir_;
};

TEST_F(Webhooks, TheReadmesReceiverTakesSignedEventsAndRefusesAnotherSecret) {
  ReadmeReceiver right(kSecretB), wrong("not the secret");
  Operators ops;
  // B's webhook goes to the receiver with B's secret; A's to one with another secret.
  Service s(ops, ra_, rb_, "", true, 0, 0, right.Url(), wrong.Url());
  Publish(s, ops, users_);
  const std::string id = NewUuid();
  ASSERT_EQ(s.Call("POST", "/bookings", kKeyA, BookingJson(id, users_, ops.a)).status, 201);
  // B confirms, which creates the event for A and so a delivery to the receiver that has the wrong
  // secret.
  ASSERT_EQ(s.Call("PATCH", "/bookings/" + id + "?operator=" + ops.b + "&status=CONFIRMED", kKeyB).status, 200);
  for (int i = 0; i < 600 && right.Out().find("booking.created " + id) == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(right.Out().find("booking.created " + id), std::string::npos) << right.Out();
  // A's receiver refuses every attempt: the event stays undelivered and is tried again.
  EXPECT_TRUE(WaitSql(
      "SELECT (attempts >= 2 AND delivered_at IS NULL)::text FROM kindrel.events WHERE recipient = '" + ops.a + "'",
      "true"));
  // The script prints accepted events, so empty output means that it took none.
  EXPECT_EQ(wrong.Out(), "");
}

// An instance that died holding claims (as a SIGKILL leaves them): another takes the events over
// once the claims lapse, and not before.
TEST_F(Webhooks, TheClaimsOfAnInstanceThatDiedAreTakenOverWhenTheyLapse) {
  // The refusals keep the event undelivered, so there is still something to claim when the first
  // service has stopped.
  rb_.AnswerWith(500);
  auto s = std::make_unique<Service>(ops_, ra_, rb_);
  Publish(*s, ops_, users_);
  ASSERT_EQ(s->Call("POST", "/bookings", kKeyA, BookingJson(NewUuid(), users_, ops_.a)).status, 201);
  ASSERT_TRUE(rb_.WaitUntil([](const std::vector<Received>& all) { return !all.empty(); }, 30s));
  s->Stop();
  // Makes the event due at once and claimed by a name no instance has, so the claim of two seconds
  // is the one thing that holds it back. The time it lapses is returned for the comparison at the
  // end.
  const std::string lapses =
      Sql("UPDATE kindrel.events SET claimed_by = 'gone', claimed_until = now() + interval '2 seconds', "
          "next_attempt_at = now() WHERE recipient = '" +
          ops_.b + "' RETURNING claimed_until::text");
  ASSERT_FALSE(lapses.empty());
  rb_.AnswerWith(200);
  s = std::make_unique<Service>(ops_, ra_, rb_);
  ASSERT_TRUE(rb_.WaitUntil(HasEvents(1), 30s)) << s->Stderr();
  // Delivered no earlier than the foreign claim lapsed, and the claim is cleared after the
  // delivery.
  EXPECT_EQ(Sql("SELECT (claimed_by IS NULL AND delivered_at >= '" + lapses +
                "'::timestamptz)::text FROM kindrel.events WHERE recipient = '" + ops_.b + "'"),
            "true");
}

TEST_F(Webhooks, AWebhookOnALoopbackAddressIsNotReachedUnlessAllowed) {
  // Same loopback URLs as in the other tests, with private addresses not allowed. An attempt that
  // is blocked still counts in attempts, and the event stays undelivered.
  Service s(ops_, ra_, rb_, "", /*allow_private=*/false);
  Publish(s, ops_, users_);
  ASSERT_EQ(s.Call("POST", "/bookings", kKeyA, BookingJson(NewUuid(), users_, ops_.a)).status, 201);
  // Attempted twice, and neither reached the receiver.
  EXPECT_TRUE(WaitSql(
      "SELECT (attempts >= 2 AND delivered_at IS NULL)::text FROM kindrel.events WHERE recipient = '" + ops_.b + "'",
      "true"));
  EXPECT_TRUE(rb_.All().empty());
}

TEST_F(Webhooks, AnEventStillRefusedAfterTheRetentionPeriodIsKeptAsUndeliverableLoggedOnceAndCounted) {
  rb_.AnswerWith(503);
  const int admin = e2e::FreePort();
  // The retention is set short and the receiver keeps refusing, so the event is soon given up; the
  // admin port is needed for the metrics read below.
  Service s(ops_, ra_, rb_, "  retention: 0.5\n", true, admin);
  Publish(s, ops_, users_);
  ASSERT_EQ(s.Call("POST", "/bookings", kKeyA, BookingJson(NewUuid(), users_, ops_.a)).status, 201);
  ASSERT_TRUE(WaitSql(
      "SELECT (undeliverable_at IS NOT NULL)::text FROM kindrel.events WHERE recipient = '" + ops_.b + "'", "true"));
  const auto metrics = HttpCall("GET", "http://127.0.0.1:" + std::to_string(admin) + "/metrics");
  EXPECT_NE(metrics.body.find("kindrel_events_undeliverable_total{operator=\"" + ops_.b + "\"} 1"), std::string::npos)
      << metrics.body;
  EXPECT_NE(metrics.body.find("kindrel_events_written_total{operator=\"" + ops_.b + "\"} 1"), std::string::npos);
  // The value is left open here, since the number of retries before the event is given up depends
  // on timing.
  EXPECT_NE(metrics.body.find("kindrel_events_retried_total{operator=\"" + ops_.b + "\"}"), std::string::npos);
  size_t logged = 0;
  // Each round looks one character past the last match, so it counts every occurrence. The error
  // output only grows, so positions from an earlier read stay valid.
  for (size_t at = 0; (at = s.Stderr().find(kUndeliverableLog, at)) != std::string::npos; ++at) ++logged;
  EXPECT_EQ(logged, 1u) << s.Stderr();
  // Kept: still answered to the operator that asks.
  auto page = Json(s.Call("GET", "/events?operator=" + ops_.b, kKeyB).body);
  EXPECT_EQ(page.at("events").as_array().size(), 1u);
}

// Pruned, a batch of two at a time: the events delivered or undeliverable more than the keeping
// period ago, and those of an operator without a webhook written that long ago; kept: the younger
// ones and the events still to deliver, however old.
TEST_F(Webhooks, EventsDoneWithArePrunedAfterTheKeepingPeriodAndTheOthersKept) {
  const std::string c = "c-" + NewUuid().substr(0, 8) + ".example";  // no webhook
  // No keeping period is configured in this test. The rows fix it between one day, which is kept,
  // and four days, which is pruned.
  const std::string old = "now() - interval '4 days'";
  // The four time fields are SQL expressions placed unquoted in the INSERT, so that NULL and now()
  // keep their meaning.
  struct Row {
    std::string recipient;
    int id;
    std::string created, delivered, undeliverable, next;
    int attempts = 3;
  };
  const std::vector<Row> rows{
      {ops_.b, 1, old, old, "NULL", "now()"},                           // delivered long ago: pruned
      {ops_.b, 2, old, "NULL", "now() - interval '1 day'", "now()"},    // undeliverable lately: kept
      {ops_.b, 3, "now() - interval '7 days'", "NULL", old, "now()"},   // undeliverable long ago: pruned
      {ops_.b, 4, old, "NULL", "NULL", "now() + interval '1 day'"},     // still to deliver: kept
      {ops_.b, 5, old, "now() - interval '1 hour'", "NULL", "now()"},   // delivered lately: kept
      {ops_.b, 6, old, old, "NULL", "now()"},                           // pruned
      {c, 1, old, "NULL", "NULL", "now()", 0},                          // only pulled, old: pruned
      {c, 2, "now() - interval '1 hour'", "NULL", "NULL", "now()", 0},  // only pulled, young: kept
  };
  // The counters have to match the highest IDs of the rows, or the event written by the service
  // later would not get 7.
  std::string insert =
      "INSERT INTO kindrel.event_counters (recipient, last_id) VALUES ('" + ops_.b + "', 6), ('" + c +
      "', 2); "
      "INSERT INTO kindrel.events (recipient, event_id, kind, booking_id, created_at, payload, attempts, "
      "next_attempt_at, delivered_at, undeliverable_at) VALUES ";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    insert += (i ? ", ('" : "('") + r.recipient + "', " + std::to_string(r.id) + ", 'booking.created', '" + NewUuid() +
              "', " + r.created + ", '{}', " + std::to_string(r.attempts) + ", " + r.next + ", " + r.delivered + ", " +
              r.undeliverable + ")";
  }
  Sql(insert);
  // Four rows are to go, three of B and one of c, so a batch of two cannot take them all and
  // pruning has to go on to another.
  Service s(ops_, ra_, rb_, "  prune_batch: 2\n");
  Publish(s, ops_, users_);
  ASSERT_EQ(s.Call("POST", "/bookings", kKeyA, BookingJson(NewUuid(), users_, ops_.a)).status, 201);
  // Row 4 is not due for a day and the other rows of B are done with, so the one delivery awaited
  // is that of the new event 7.
  ASSERT_TRUE(rb_.WaitUntil(HasEvents(1), 30s)) << s.Stderr();
  const std::string left =
      "SELECT string_agg(event_id::text, ',' ORDER BY event_id) FROM kindrel.events WHERE recipient = '";
  // Pruning runs in the background of the service, so the result is waited for; 1, 3 and 6 are
  // gone and 7 has joined.
  EXPECT_TRUE(WaitSql(left + ops_.b + "'", "2,4,5,7")) << Sql(left + ops_.b + "'");
  EXPECT_TRUE(WaitSql(left + c + "'", "2")) << Sql(left + c + "'");
  // The IDs go on from the last one written, pruned or not.
  auto page = Json(s.Call("GET", "/events?operator=" + ops_.b + "&after=4", kKeyB).body);
  // After 4 come 5 and 7: the gap left by the pruned 6 does not disturb the cursor.
  ASSERT_EQ(page.at("events").as_array().size(), 2u);
  EXPECT_EQ(page.at("events").as_array()[1].as_object().at("id").as_int64(), 7);
  EXPECT_EQ(s.Stderr().find(kPruneFailedLog), std::string::npos) << s.Stderr();
}

}  // namespace
}  // namespace kindrel::events
