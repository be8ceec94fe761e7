// The access-log line in both formats, the log level and request IDs.

#include "logging/access_log.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>
#include <set>

#include "logging/logger.hpp"
#include "logging/request_id.hpp"

namespace kindrel::logging {
namespace {

using namespace std::chrono_literals;

// A finished REST call with its HTTP fields set and grpc_status left alone. Its 3200 microseconds
// read as 3.2ms in the plain line and as 0.0032 seconds in JSON.
AccessRecord RestRecord() {
  AccessRecord r;
  r.door = "rest";
  r.method = "GET";
  r.target = "/bookings?operator=a%20b&x";
  r.route = "FilterBookingsByStatus";
  r.elapsed = 3200us;
  r.http_status = 200;
  r.client = "127.0.0.1:40312";
  r.bytes = 3;
  r.request_id = "req-1";
  return r;
}

// The gRPC counterpart: grpc_status is set instead of http_status, and bytes keeps its default, so
// the plain line shows UNKNOWN in the status place and 0 for the bytes.
AccessRecord GrpcRecord() {
  AccessRecord r;
  r.door = "grpc";
  r.method = "gRPC";
  r.target = "/KindrelService/GetBookingKindrel";
  r.route = "GetBookingKindrel";
  r.elapsed = 1500ms;
  r.grpc_status = "UNKNOWN";
  r.client = "[::1]:5000";
  r.request_id = "4bf92f3577b34da6a3ce929d0e0e4736";
  return r;
}

TEST(AccessLog, PlainLineKeepsItsLeadingFieldsAndAppendsTheNewOnes) {
  struct Case {
    AccessRecord record;
    const char* want;
  };
  AccessRecord unknown_client = RestRecord();
  // An empty client is written as a dash, which keeps the number of space-separated fields the
  // same for whoever splits the line.
  unknown_client.client = "";
  const Case cases[] = {
      {RestRecord(), "GET /bookings?operator=a%20b&x FilterBookingsByStatus 3.2ms 200 127.0.0.1:40312 3 req-1"},
      {GrpcRecord(),
       "gRPC /KindrelService/GetBookingKindrel GetBookingKindrel 1.5s UNKNOWN [::1]:5000 0 "
       "4bf92f3577b34da6a3ce929d0e0e4736"},
      {unknown_client, "GET /bookings?operator=a%20b&x FilterBookingsByStatus 3.2ms 200 - 3 req-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainAccessLine(c.record), c.want);
}

TEST(AccessLog, JsonLineHoldsEveryMember) {
  auto rest = boost::json::parse(JsonAccessLine(RestRecord(), 1700000000)).as_object();
  EXPECT_EQ(rest.at("level").as_string(), "info");
  EXPECT_EQ(rest.at("time").as_int64(), 1700000000);
  EXPECT_EQ(rest.at("message").as_string(), "access");
  EXPECT_EQ(rest.at("door").as_string(), "rest");
  EXPECT_EQ(rest.at("method").as_string(), "GET");
  EXPECT_EQ(rest.at("target").as_string(), "/bookings?operator=a%20b&x");
  EXPECT_EQ(rest.at("route").as_string(), "FilterBookingsByStatus");
  EXPECT_EQ(rest.at("http_status").as_int64(), 200);
  // The status of the other protocol is left out altogether, not written as null or zero.
  EXPECT_FALSE(rest.contains("grpc_status"));
  EXPECT_DOUBLE_EQ(rest.at("duration_seconds").as_double(), 0.0032);
  EXPECT_EQ(rest.at("client").as_string(), "127.0.0.1:40312");
  // to_number accepts either integer kind that Boost.JSON may have stored, where as_uint64 would
  // throw on a signed one.
  EXPECT_EQ(rest.at("bytes").to_number<uint64_t>(), 3u);
  EXPECT_EQ(rest.at("request_id").as_string(), "req-1");

  auto grpc = boost::json::parse(JsonAccessLine(GrpcRecord(), 1)).as_object();
  EXPECT_EQ(grpc.at("grpc_status").as_string(), "UNKNOWN");
  EXPECT_FALSE(grpc.contains("http_status"));
  EXPECT_DOUBLE_EQ(grpc.at("duration_seconds").as_double(), 1.5);
}

// Lines written while a format and a level are set, restored afterwards.
std::vector<std::string> Written(AccessFormat format, Level level, const std::function<void()>& log) {
  std::vector<std::string> lines;
  // The sink writes into the local vector by reference, so it has to be taken away again before
  // this function returns.
  SetSinkForTest([&](std::string_view l) { lines.emplace_back(l); });
  SetAccessFormat(format);
  SetLevel(level);
  log();
  // Level and format outlive the call, so they go back to fixed values, kInfo and kPlain, not to
  // whatever was set before.
  SetLevel(Level::kInfo);
  SetAccessFormat(AccessFormat::kPlain);
  SetSinkForTest({});
  return lines;
}

TEST(AccessLog, FormatAndLevelDecideWhatIsWritten) {
  auto plain = Written(AccessFormat::kPlain, Level::kInfo, [] { Access(RestRecord()); });
  ASSERT_EQ(plain.size(), 1u);
  // regex_match has to cover the whole line, so the date prefix must come first and the request ID
  // last.
  EXPECT_TRUE(std::regex_match(plain[0], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} GET /bookings.* req-1)")))
      << plain[0];
  auto json = Written(AccessFormat::kJson, Level::kInfo, [] { Access(RestRecord()); });
  ASSERT_EQ(json.size(), 1u);
  EXPECT_TRUE(boost::json::parse(json[0]).as_object().contains("request_id")) << json[0];
  // At kError the access line and the Info event are dropped and just the error is kept.
  auto quiet = Written(AccessFormat::kPlain, Level::kError, [] {
    Access(RestRecord());
    Info("Running quietly");
    Error("kept", "cause");
  });
  ASSERT_EQ(quiet.size(), 1u);
  // The event is JSON although the plain format is set: that setting governs access lines, not
  // events.
  EXPECT_NE(quiet[0].find("\"message\":\"kept\""), std::string::npos);
  EXPECT_TRUE(Written(AccessFormat::kPlain, Level::kFatal, [] { Error("dropped"); }).empty());
}

// Empty text means the default, kInfo or kPlain. Other texts must match exactly, so JSON in
// capitals is refused, and the error names the setting, the given value and the choices.
TEST(Settings, LevelAndFormatTexts) {
  EXPECT_EQ(ParseLevel(""), Level::kInfo);
  EXPECT_EQ(ParseLevel("info"), Level::kInfo);
  EXPECT_EQ(ParseLevel("warn"), Level::kWarn);
  EXPECT_EQ(ParseLevel("error"), Level::kError);
  EXPECT_EQ(ParseLevel("fatal"), Level::kFatal);
  ASSERT_FALSE(ParseLevel("verbose").has_value());
  EXPECT_EQ(ParseLevel("verbose").error().message(),
            "logging.level \"verbose\" is not one of info, warn, error, fatal");
  EXPECT_EQ(ParseAccessFormat(""), AccessFormat::kPlain);
  EXPECT_EQ(ParseAccessFormat("plain"), AccessFormat::kPlain);
  EXPECT_EQ(ParseAccessFormat("json"), AccessFormat::kJson);
  ASSERT_FALSE(ParseAccessFormat("JSON").has_value());
  EXPECT_EQ(ParseAccessFormat("xml").error().message(), "logging.format \"xml\" is not one of plain, json");
}

// The shape of a newly made ID: 32 lower-case hex digits, as long as the trace ID in a
// traceparent.
const std::regex kNewId("[0-9a-f]{32}");

// A usable client ID wins, then the trace ID inside a valid traceparent, and failing both a new ID
// is made. An unusable value is passed over, never repaired or shortened.
TEST(RequestIds, TakesTheClientsWhenUsableElseMakesOne) {
  const std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  const std::string traceparent = "00-" + trace + "-00f067aa0ba902b7-01";
  struct Case {
    const char* label;
    std::optional<std::string> x_request_id, traceparent;
    std::optional<std::string> want;  // nullopt: a new ID
  };
  // The limits are tried from both sides: 128 characters are taken and 129 are not. Text after the
  // flags spoils a version 00 traceparent but is accepted in version 01.
  const Case cases[] = {
      {"client id", "abc-123_.~:/+=@XYZ", std::nullopt, "abc-123_.~:/+=@XYZ"},
      {"client id before traceparent", "mine", traceparent, "mine"},
      {"traceparent", std::nullopt, traceparent, trace},
      {"unusable id falls back to traceparent", "has space", traceparent, trace},
      {"newline", "a\nb", std::nullopt, std::nullopt},
      {"quote", "a\"b", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"longest", std::string(128, 'x'), std::nullopt, std::string(128, 'x')},
      {"too long", std::string(129, 'x'), std::nullopt, std::nullopt},
      {"zero trace", std::nullopt, "00-" + std::string(32, '0') + "-00f067aa0ba902b7-01", std::nullopt},
      {"upper-case trace", std::nullopt, "00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01", std::nullopt},
      {"short trace", std::nullopt, "00-4bf92f35-00f067aa0ba902b7-01", std::nullopt},
      {"version ff", std::nullopt, "ff-" + trace + "-00f067aa0ba902b7-01", std::nullopt},
      {"version 00 with more", std::nullopt, traceparent + "-x", std::nullopt},
      {"later version with more", std::nullopt, "01-" + trace + "-00f067aa0ba902b7-01-x", trace},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The views point into the strings of c, which outlive the call; an absent header stays
    // nullopt, which differs from an empty one.
    std::optional<std::string_view> id, parent;
    if (c.x_request_id) id = *c.x_request_id;
    if (c.traceparent) parent = *c.traceparent;
    const std::string got = RequestId(id, parent);
    // Without a wanted value the ID is random, so just its shape can be checked.
    if (c.want) EXPECT_EQ(got, *c.want) << c.label;
    else EXPECT_TRUE(std::regex_match(got, kNewId)) << c.label << ": " << got;
  }
}

// A set keeps one copy of equal IDs, so a single repeat among the 1000 would leave the size below
// 1000.
TEST(RequestIds, NewOnesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(NewRequestId());
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace kindrel::logging
