// How the gRPC door words a failure of the layers below, by the failure's code.
#include <gtest/gtest.h>

#include "servers/grpc/server/messages.hpp"
#include "servers/grpc/server/services.hpp"

namespace kindrel::grpc_server {
namespace {

TEST(GrpcFailureTexts, CodesWithAFixedTextAnswerItOthersKeepTheirOwn) {
  const FailureTexts texts{.not_found = kInvalidId, .already_exists = kIdAlreadyUsed};
  struct Case {
    ErrorCode code;
    std::string expected;
  } cases[] = {
      {ErrorCode::kNotFound, std::string(kInvalidId)}, {ErrorCode::kAlreadyExists, std::string(kIdAlreadyUsed)},
      {ErrorCode::kNotAllowed, "the storage's text"},  {ErrorCode::kInvalidArgument, "the storage's text"},
      {ErrorCode::kUnavailable, "the storage's text"}, {ErrorCode::kInternal, "the storage's text"},
  };
  for (const auto& c : cases) {
    const Error translated = Translate(Error(c.code, "the storage's text"), texts);
    EXPECT_EQ(translated.message(), c.expected) << static_cast<int>(c.code);
    EXPECT_EQ(translated.code(), c.code);
    const auto status = FailureStatus(translated);
    EXPECT_EQ(status.error_code(), ::grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(status.error_message(), c.expected);
  }
  // An operation without fixed texts passes every error on unchanged.
  const Error missing(ErrorCode::kNotFound, "Postgresql Storage GetPassenger Error querying data from the database");
  EXPECT_EQ(Translate(missing, {}), missing);
}

}  // namespace
}  // namespace kindrel::grpc_server
