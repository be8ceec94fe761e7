#include "metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kindrel::metrics {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The value of the one sample of the exposition that starts with `series` ("name{labels}").
double Sample(const std::string& exposition, const std::string& series) {
  const size_t at = exposition.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stod(exposition.substr(at + series.size() + 2));
}

// Requests counted from more threads than there are shards, while the metrics are read, are all
// there once they are read again, in the right buckets, and read twice they count once.
TEST(RequestMetrics, CountsFromManyThreadsAreAllReadOnce) {
  constexpr int kThreads = 40, kRequests = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kRequests; ++i) {
        // half in the first bucket, half past 5 ms and within 10 ms; the odd threads answer 404
        const auto elapsed = i % 2 == 0 ? microseconds(500) : microseconds(7000);
        ObserveRequest(kRestDoor, "ShardedRoute", t % 2 == 0 ? "200" : "404", elapsed);
      }
    });
  std::thread reader([] {
    for (int i = 0; i < 50; ++i) TextExposition();
  });
  for (auto& t : threads) t.join();
  reader.join();
  for (int read = 0; read < 2; ++read) {
    const std::string text = TextExposition();
    const double half = kThreads / 2 * kRequests;
    EXPECT_EQ(Sample(text, R"(kindrel_requests_total{door="rest",route="ShardedRoute",status="200"})"), half) << text;
    EXPECT_EQ(Sample(text, R"(kindrel_requests_total{door="rest",route="ShardedRoute",status="404"})"), half);
    const std::string histogram = R"(kindrel_request_duration_seconds_bucket{door="rest",route="ShardedRoute",le=")";
    EXPECT_EQ(Sample(text, histogram + "0.001\"}"), half);
    EXPECT_EQ(Sample(text, histogram + "0.005\"}"), half);
    EXPECT_EQ(Sample(text, histogram + "0.01\"}"), 2 * half);
    EXPECT_EQ(Sample(text, histogram + "+Inf\"}"), 2 * half);
    EXPECT_EQ(Sample(text, R"(kindrel_request_duration_seconds_count{door="rest",route="ShardedRoute"})"), 2 * half);
    EXPECT_NEAR(Sample(text, R"(kindrel_request_duration_seconds_sum{door="rest",route="ShardedRoute"})"),
                half * (0.0005 + 0.007), 1e-6);
  }
}

TEST(RequestMetrics, ABoundaryCountsInItsOwnBucket) {
  ObserveRequest(kGrpcDoor, "/S/Boundary", "OK", milliseconds(1));
  ObserveRequest(kGrpcDoor, "/S/Boundary", "OK", std::chrono::seconds(40));
  const std::string text = TextExposition();
  const std::string histogram = R"(kindrel_request_duration_seconds_bucket{door="grpc",route="/S/Boundary",le=")";
  EXPECT_EQ(Sample(text, histogram + "0.001\"}"), 1) << text;
  EXPECT_EQ(Sample(text, histogram + "30\"}"), 1);
  EXPECT_EQ(Sample(text, histogram + "+Inf\"}"), 2);
}

}  // namespace
}  // namespace kindrel::metrics
