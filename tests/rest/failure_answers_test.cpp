// How the REST door answers a failure of the layers below, by the failure's code and the route.
#include <gtest/gtest.h>

#include "interoperability/kindrel-api/server/openapi/controller_flow.hpp"
#include "interoperability/kindrel-api/server/openapi/services.hpp"

namespace kindrel::openapi {
namespace {

struct Written {
  int status;
  std::string body;
};

// Needs no server: the error goes through FailureAnswer and WriteResult into a bare writer, so the
// cases compare the final status and body bytes, JSON quotes and newline included.
Written Answer(const Error& error, const RouteFailures& route) {
  ResponseWriter w;
  Request r;
  WriteResult(w, r, DefaultErrorHandler, FailureAnswer(error, route));
  return {w.status, w.body};
}

TEST(RestFailureAnswers, EachCodeHasOneAnswer) {
  const RouteFailures with_texts{.internal_error = "GetBookings internal server error",
                                 .not_found = "no related data recheck your parameters"};
  const RouteFailures bare{};
  // The route's texts decide some rows: kNotFound is a 400 with the route's text, but an empty 500
  // on the bare route. kInternal stays 500 either way and only loses its body.
  struct Case {
    ErrorCode code;
    const RouteFailures* route;
    int status;
    std::string body;
  } cases[] = {
      {ErrorCode::kNotFound, &with_texts, 400, "\"no related data recheck your parameters\"\n"},
      {ErrorCode::kNotFound, &bare, 500, ""},
      {ErrorCode::kAlreadyExists, &bare, 400, "\"ID already in use\"\n"},
      {ErrorCode::kNotAllowed, &bare, 403, "\"the cause\"\n"},
      {ErrorCode::kInvalidArgument, &with_texts, 400, "\"the cause\"\n"},
      {ErrorCode::kUnavailable, &with_texts, 500, "\"GetBookings internal server error\"\n"},
      {ErrorCode::kInternal, &with_texts, 500, "\"GetBookings internal server error\"\n"},
      {ErrorCode::kInternal, &bare, 500, ""},
  };
  for (const auto& c : cases) {
    // Each error carries the same message, so a row shows whether it reaches the client: it does
    // for kNotAllowed and kInvalidArgument, while kUnavailable and kInternal give the route's text
    // instead.
    const Written w = Answer(Error(c.code, "the cause"), *c.route);
    EXPECT_EQ(w.status, c.status) << static_cast<int>(c.code);
    EXPECT_EQ(w.body, c.body) << static_cast<int>(c.code);
  }
}

}  // namespace
}  // namespace kindrel::openapi
