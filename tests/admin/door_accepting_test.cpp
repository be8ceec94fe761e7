// Readiness while a front door cannot accept connections (the process has no descriptor left).

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "admin/readiness.hpp"
#include "metrics/metrics.hpp"

namespace kindrel::admin {
namespace {

using namespace std::chrono_literals;

TEST(ReadinessOfDoors, NotReadyWhileADoorCannotAccept) {
  Readiness readiness([] { return Result<void>{}; }, 1s, 1h, {});
  EXPECT_TRUE(readiness.Check().has_value());
  metrics::SetDoorAccepting(metrics::kGrpcDoor, false);
  auto down = readiness.Check();
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().message(), std::string(kDoorNotAccepting) + "grpc");
  EXPECT_NE(metrics::TextExposition().find("kindrel_door_accepting{door=\"grpc\"} 0"), std::string::npos);
  metrics::SetDoorAccepting(metrics::kGrpcDoor, true);
  EXPECT_TRUE(readiness.Check().has_value());
}

}  // namespace
}  // namespace kindrel::admin
