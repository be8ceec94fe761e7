/*
 * Checks how RouteDuration turns a base URL and two points into whole seconds, and how
 * CalculateDurationBetweenFeatures does the same with settings from the configuration. Local fake
 * servers play the routing service: a test sets their behaviour, makes the call, then looks at the
 * requests they recorded. Two errors are kept apart: the service error when the exchange itself
 * fails, and the decoding error when an answer holds no readable time. The DurationFromConfig
 * tests change the working directory and an environment variable, which belong to the whole
 * process, so they must not run beside other tests in the same process.
 */
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/fake_routing_server.hpp"
#include "fixtures/stalled_listener.hpp"
#include "internal/feature.hpp"
#include "utils/utils.hpp"

namespace kindrel::utils {
namespace {

using testing::FakeResponse;
using testing::FakeRoutingServer;

const internal::FeaturePtr kFrom = internal::NewPoint(45.75, 4.85, "Place Bellecour");
const internal::FeaturePtr kTo = internal::NewPoint(45.76, 4.83, "Fourvière");
// Compared byte for byte with the target the server received, so kFrom, kTo and this text must
// change together. The JSON is expected without percent-encoding.
constexpr std::string_view kExpectedTarget =
    R"(/route?json={"costing":"auto","locations":[{"lat":45.75,"lon":4.85},{"lat":45.76,"lon":4.83}]})";

struct AnswerCase {
  // Becomes the suffix of the test's name through the generator below, so it must be unique and
  // made of letters and digits.
  const char* name;
  int status;
  std::string body;
  Result<int64_t> expected;
};

Result<int64_t> Decoding() { return Fail(Error::Internal(std::string(kRoutingResponseDecodingError))); }

class RouteAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RouteAnswers, AreReadFromTripSummaryTimeWhateverTheStatus) {
  const auto& c = GetParam();
  FakeRoutingServer server;
  server.SetHandler([&](const auto&) { return FakeResponse{c.status, "application/json", c.body}; });
  EXPECT_EQ(RouteDuration(server.BaseUrl(), {}, *kFrom, *kTo), c.expected);
  // ASSERT rather than EXPECT, because the next lines index the first recorded request.
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "GET");
  EXPECT_EQ(server.Requests()[0].target, kExpectedTarget);
}

// Fractions are cut, not rounded: 1234.9 gives 1234. Negative times count as 0, but -1e400 is
// beyond the range of a double and is an error, as is 1e300, which no int64_t can hold. The status
// plays no part: a 500 carrying 42.5 still gives 42.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RouteAnswers,
    ::testing::Values(AnswerCase{"Fraction", 200, R"({"trip":{"summary":{"time":1234.9}}})", 1234},
                      AnswerCase{"Whole", 200, R"({"trip":{"summary":{"time":60,"length":1.2},"legs":[]}})", 60},
                      AnswerCase{"NegativeCountsAsZero", 200, R"({"trip":{"summary":{"time":-3.7}}})", 0},
                      AnswerCase{"NegativeWholeCountsAsZero", 200, R"({"trip":{"summary":{"time":-5}}})", 0},
                      AnswerCase{"OnlyFirstValueRead", 200, R"({"trip":{"summary":{"time":7}}} trailing {garbage)", 7},
                      AnswerCase{"ServerErrorWithTime", 500, R"({"trip":{"summary":{"time":42.5}}})", 42},
                      AnswerCase{"BadRequestObject", 400, R"({"error":"no route between these points"})", Decoding()},
                      AnswerCase{"TimeAsString", 200, R"({"trip":{"summary":{"time":"1234"}}})", Decoding()},
                      AnswerCase{"TripNull", 200, R"({"trip":null})", Decoding()},
                      AnswerCase{"SummaryMissing", 200, R"({"trip":{}})", Decoding()},
                      AnswerCase{"NotAnObject", 200, R"([1,2,3])", Decoding()},
                      AnswerCase{"Empty", 200, "", Decoding()},
                      AnswerCase{"NotJson", 200, "<html>oops</html>", Decoding()},
                      AnswerCase{"TimeTooLarge", 200, R"({"trip":{"summary":{"time":1e300}}})", Decoding()},
                      AnswerCase{"InfiniteIsOutOfRange", 200, R"({"trip":{"summary":{"time":-1e400}}})", Decoding()},
                      AnswerCase{"NaNIsNoJson", 200, R"({"trip":{"summary":{"time":NaN}}})", Decoding()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RouteDuration, TransportFailuresAreRoutingServiceErrors) {
  const Result<int64_t> service = Fail(Error::Internal(std::string(kRoutingServiceError)));
  FakeRoutingServer server;
  server.SetMode(FakeRoutingServer::Mode::kClose);
  EXPECT_EQ(RouteDuration(server.BaseUrl(), {}, *kFrom, *kTo), service);
  // Unlike the other cases in this test, garbage is expected to end in the decoding error.
  server.SetMode(FakeRoutingServer::Mode::kGarbage);
  EXPECT_EQ(RouteDuration(server.BaseUrl(), {}, *kFrom, *kTo), Decoding());

  // The count so far is kept so that the last check can prove the three unusable base URLs below
  // sent nothing to this server.
  const size_t seen = server.RequestCount();
  EXPECT_EQ(RouteDuration("", {}, *kFrom, *kTo), service);
  // Without its trailing slash the port runs into "route", which makes the URL unusable.
  std::string no_slash = server.BaseUrl();
  no_slash.pop_back();
  EXPECT_EQ(RouteDuration(no_slash, {}, *kFrom, *kTo), service);
  EXPECT_EQ(RouteDuration("127.0.0.1:1/", {}, *kFrom, *kTo), service);
  EXPECT_EQ(server.RequestCount(), seen);
}

// An answer over the size limit is dropped like an unreachable server's, and a redirection is
// read as the answer it is (it holds no trip): one request to the server either way.
TEST(RouteDuration, OversizedAnswersAndRedirectionsCostOneRequest) {
  FakeRoutingServer server;
  server.SetMode(FakeRoutingServer::Mode::kHuge);
  // 64 MiB against the 1 MiB limit passed in the call below.
  server.SetHugeAnswer(64u << 20, true);
  EXPECT_EQ(RouteDuration(server.BaseUrl(), {.max_answer_bytes = 1u << 20}, *kFrom, *kTo),
            Fail(Error::Internal(std::string(kRoutingServiceError))));
  EXPECT_EQ(server.RequestCount(), 1u);
  server.SetMode(FakeRoutingServer::Mode::kRedirect);
  EXPECT_EQ(RouteDuration(server.BaseUrl(), {}, *kFrom, *kTo), Decoding());
  // The count runs on across both modes, so 2 means one request each; a retry would raise it.
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST(RouteDuration, RefusedConnectionIsARoutingServiceError) {
  std::string base;
  {
    // The inner block destroys the server before the call, while base keeps its address: the
    // connection then goes to a port where the server no longer listens.
    FakeRoutingServer gone;
    base = gone.BaseUrl();
  }
  EXPECT_EQ(RouteDuration(base, {}, *kFrom, *kTo), Fail(Error::Internal(std::string(kRoutingServiceError))));
}

TEST(RouteDuration, NonFiniteCoordinateSendsAnEmptyRequest) {
  FakeRoutingServer server;
  server.SetRouteTime(5);
  auto bad = internal::NewPoint(std::numeric_limits<double>::quiet_NaN(), 4.85, "");
  // The request is still sent, with nothing after "json=", and the duration is whatever the server
  // answers, here the 5 set above.
  EXPECT_EQ(RouteDuration(server.BaseUrl(), {}, *bad, *kTo), 5);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/route?json=");
}

// Runs in a temporary working directory with a configuration file of its own; restores both.
class DurationFromConfig : public ::testing::Test {
 protected:
  // The old directory must be read before the change, or TearDown could not return to it. Process
  // id and test name together keep the directories of test processes running in parallel apart.
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("kindrel-utils-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    // The value is copied into a string before unsetenv, which may invalidate the pointer getenv
    // returned. The variable has to go because it would outrank the file each test writes.
    if (const char* v = std::getenv("ROUTING_VALHALLA_BASE_URL")) saved_env_ = v;
    unsetenv("ROUTING_VALHALLA_BASE_URL");
  }
  // Leaves the directory before deleting it. When no value was saved the variable is not touched
  // here, so a test that sets it also unsets it.
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
    if (saved_env_) setenv("ROUTING_VALHALLA_BASE_URL", saved_env_->c_str(), 1);
  }
  // Replaces the whole file, so settings from an earlier call are gone. The temporary stream
  // closes at the end of the statement, which puts the text on disk before the next call reads it.
  // Lines in more need their own four-space indent to land under valhalla.
  void WriteConfig(const std::string& base_url, const std::string& more = "") {
    std::ofstream(dir_ / "config.yaml") << "routing:\n  valhalla:\n    base_url: '" << base_url << "'\n" << more;
  }

  std::filesystem::path old_cwd_, dir_;
  std::optional<std::string> saved_env_;
};

TEST_F(DurationFromConfig, ReadsTheBaseUrlAfreshOnEveryCall) {
  FakeRoutingServer first, second;
  first.SetRouteTime(100);
  second.SetRouteTime(200.75);
  WriteConfig(first.BaseUrl());
  EXPECT_EQ(CalculateDurationBetweenFeatures(*kFrom, *kTo), 100);
  WriteConfig(second.BaseUrl());
  EXPECT_EQ(CalculateDurationBetweenFeatures(*kFrom, *kTo), 200);
  // Still 1 after two calls: the second went to the new address alone, and its 200.75 was cut to
  // 200.
  EXPECT_EQ(first.RequestCount(), 1u);
  ASSERT_EQ(second.RequestCount(), 1u);
  EXPECT_EQ(second.Requests()[0].target, kExpectedTarget);
}

TEST_F(DurationFromConfig, TakesTheExchangeLimitsFromTheFile) {
  FakeRoutingServer server;
  server.SetMode(FakeRoutingServer::Mode::kHuge);
  server.SetHugeAnswer(2000, false);  // blanks only: no JSON value, once read
  WriteConfig(server.BaseUrl());
  EXPECT_EQ(CalculateDurationBetweenFeatures(*kFrom, *kTo), Decoding());
  // The same 2000 blanks now exceed the limit, so the error changes from decoding to service. That
  // change shows the limit was taken from the file.
  WriteConfig(server.BaseUrl(), "    max_answer_bytes: 1000\n");
  EXPECT_EQ(CalculateDurationBetweenFeatures(*kFrom, *kTo), Fail(Error::Internal(std::string(kRoutingServiceError))));

  testing::StalledListener silent;
  WriteConfig(silent.BaseUrl(), "    connect_timeout: 0.3\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CalculateDurationBetweenFeatures(*kFrom, *kTo), Fail(Error::Internal(std::string(kRoutingServiceError))));
  // Far above the 0.3 s timeout, to allow for a slow machine, yet low enough to catch a call that
  // ignores the setting and hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(DurationFromConfig, EnvironmentWinsAndAMissingFileLeavesItAlone) {
  FakeRoutingServer from_file, from_env;
  // The two route times tell which server was asked: 1 means the address came from the file, 2
  // from the environment.
  from_file.SetRouteTime(1);
  from_env.SetRouteTime(2);
  // No file and no variable: no base URL, so no request can be made.
  EXPECT_EQ(CalculateDurationBetweenFeatures(*kFrom, *kTo), Fail(Error::Internal(std::string(kRoutingServiceError))));
  setenv("ROUTING_VALHALLA_BASE_URL", from_env.BaseUrl().c_str(), 1);
  EXPECT_EQ(CalculateDurationBetweenFeatures(*kFrom, *kTo), 2);
  WriteConfig(from_file.BaseUrl());
  EXPECT_EQ(CalculateDurationBetweenFeatures(*kFrom, *kTo), 2);
  unsetenv("ROUTING_VALHALLA_BASE_URL");
  EXPECT_EQ(CalculateDurationBetweenFeatures(*kFrom, *kTo), 1);
  // A file that does not parse is ignored: the key then comes from the environment alone.
  std::ofstream(dir_ / "config.yaml") << "routing: [unclosed\n";
  setenv("ROUTING_VALHALLA_BASE_URL", from_env.BaseUrl().c_str(), 1);
  EXPECT_EQ(CalculateDurationBetweenFeatures(*kFrom, *kTo), 2);
  unsetenv("ROUTING_VALHALLA_BASE_URL");
}

}  // namespace
}  // namespace kindrel::utils
