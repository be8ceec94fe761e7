// The bare skeleton, and the two standard services every server of ours carries.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "health_check.grpc.pb.h"
#include "kindrel-api.grpc.pb.h"
#include "reflection_client.pb.h"
#include "servers/grpc/proto/unimplemented_server.hpp"
#include "servers/grpc/server/server.hpp"

namespace kindrel::grpc_server {
namespace {

// Starts a server for each test with nothing but the unimplemented service behind it, so what the
// tests see comes from the server's own set-up. The channel is declared after the server and is
// therefore released before it.
class BareSkeleton : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 takes any free port, so test programs can run side by side; the channel is built from
    // the port really bound.
    auto started = GrpcServer::Start("127.0.0.1:0", std::make_unique<grpc_proto::UnimplementedKindrelServiceServer>());
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
    channel_ =
        ::grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->Port()), ::grpc::InsecureChannelCredentials());
  }

  // Gives one call five seconds. A context cannot be used again, so every call asks for its own.
  std::unique_ptr<::grpc::ClientContext> Context() {
    auto context = std::make_unique<::grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    return context;
  }

  std::unique_ptr<GrpcServer> server_;
  std::shared_ptr<::grpc::Channel> channel_;
};

TEST_F(BareSkeleton, EveryMethodAnswersUnimplementedWithItsName) {
  auto stub = ::KindrelService::NewStub(channel_);
  using Call = std::function<::grpc::Status(::grpc::ClientContext*)>;
  // The methods differ in request and response types, so each is wrapped in a function that needs
  // only a context and returns the status. The response lives inside the wrapper because the
  // status alone is checked.
  const std::vector<std::pair<std::string, Call>> calls = {
      {"SetDriverRegularAvailabilities",
       [&](auto* c) {
         ::DriverAvailabilitiesResponse r;
         return stub->SetDriverRegularAvailabilities(c, {}, &r);
       }},
      {"SetDriverPunctualAvailabilities",
       [&](auto* c) {
         ::DriverAvailabilitiesResponse r;
         return stub->SetDriverPunctualAvailabilities(c, {}, &r);
       }},
      {"CreateBookingKindrel",
       [&](auto* c) {
         ::CreateBookingKindrelResponse r;
         return stub->CreateBookingKindrel(c, {}, &r);
       }},
      {"UpdateBookingKindrel",
       [&](auto* c) {
         ::UpdateBookingKindrelResponse r;
         return stub->UpdateBookingKindrel(c, {}, &r);
       }},
      {"GetBookingKindrel",
       [&](auto* c) {
         ::GetBookingKindrelResponse r;
         return stub->GetBookingKindrel(c, {}, &r);
       }},
      {"GetBookingsByStatus",
       [&](auto* c) {
         ::GetBookingsByStatusResponse r;
         return stub->GetBookingsByStatus(c, {}, &r);
       }},
      {"DriverJourneys",
       [&](auto* c) {
         ::DriverJourneysResponse r;
         return stub->DriverJourneys(c, {}, &r);
       }},
      {"SetPassengerTrip",
       [&](auto* c) {
         ::PassengerTripResponse r;
         return stub->SetPassengerTrip(c, {}, &r);
       }},
  };
  for (const auto& [name, call] : calls) {
    auto context = Context();
    const ::grpc::Status status = call(context.get());
    EXPECT_EQ(status.error_code(), ::grpc::StatusCode::UNIMPLEMENTED) << name;
    // The name in the table is also part of the expected text: GetBookingKindrel must give "method
    // GetBookingKindrel not implemented".
    EXPECT_EQ(status.error_message(), "method " + name + " not implemented");
  }
}

TEST_F(BareSkeleton, HealthServiceAnswersServing) {
  auto health = ::grpc::health::v1::Health::NewStub(channel_);
  for (const std::string service : {"", "KindrelService"}) {
    ::grpc::health::v1::HealthCheckRequest request;
    request.set_service(service);
    ::grpc::health::v1::HealthCheckResponse response;
    auto context = Context();
    const auto status = health->Check(context.get(), request, &response);
    // A failed call brings no health answer, so the test stops here instead of comparing a default
    // value.
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.status(), ::grpc::health::v1::HealthCheckResponse::SERVING) << '"' << service << '"';
  }
}

TEST_F(BareSkeleton, HealthServiceKnowsNoOtherService) {
  auto health = ::grpc::health::v1::Health::NewStub(channel_);
  ::grpc::health::v1::HealthCheckRequest request;
  request.set_service("no.such.Service");
  ::grpc::health::v1::HealthCheckResponse response;
  auto context = Context();
  // An unknown service is reported through the status of the call itself, so the response is not
  // looked at.
  EXPECT_EQ(health->Check(context.get(), request, &response).error_code(), ::grpc::StatusCode::NOT_FOUND);
}

// One exchange on the reflection stream.
kindrel_test::reflection::ServerReflectionResponse Reflect(
    const std::shared_ptr<::grpc::Channel>& channel, const kindrel_test::reflection::ServerReflectionRequest& request) {
  // The stream is opened by its full path, without a generated stub. The message classes have a
  // package of their own, which does no harm: protobuf sends field numbers, not message names.
  const ::grpc::internal::RpcMethod method("/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
                                           ::grpc::internal::RpcMethod::BIDI_STREAMING);
  ::grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  std::unique_ptr<::grpc::ClientReaderWriter<kindrel_test::reflection::ServerReflectionRequest,
                                             kindrel_test::reflection::ServerReflectionResponse>>
      stream(::grpc::internal::ClientReaderWriterFactory<
             kindrel_test::reflection::ServerReflectionRequest,
             kindrel_test::reflection::ServerReflectionResponse>::Create(channel.get(), method, &context));
  kindrel_test::reflection::ServerReflectionResponse response;
  EXPECT_TRUE(stream->Write(request));
  // Tells the server that no further request follows. Without it the server would keep the stream
  // open and the second Read would wait until the deadline.
  stream->WritesDone();
  EXPECT_TRUE(stream->Read(&response));
  kindrel_test::reflection::ServerReflectionResponse extra;
  // A second Read that fails proves there was exactly one response, and it drains the stream
  // before Finish asks for the status.
  EXPECT_FALSE(stream->Read(&extra));
  EXPECT_TRUE(stream->Finish().ok());
  return response;
}

TEST_F(BareSkeleton, ReflectionListsAndDescribesKindrelService) {
  kindrel_test::reflection::ServerReflectionRequest list;
  // Setting this field selects the kind of request; the answer's kind is checked before its
  // content is read.
  list.set_list_services("");
  const auto listed = Reflect(channel_, list);
  ASSERT_TRUE(listed.has_list_services_response());
  std::vector<std::string> names;
  for (const auto& service : listed.list_services_response().service()) names.push_back(service.name());
  // Only these two names are required, in any order, so further services in the list do not fail
  // the test.
  EXPECT_NE(std::find(names.begin(), names.end(), "KindrelService"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "grpc.health.v1.Health"), names.end());

  kindrel_test::reflection::ServerReflectionRequest describe;
  describe.set_file_containing_symbol("KindrelService");
  const auto described = Reflect(channel_, describe);
  ASSERT_TRUE(described.has_file_descriptor_response());
  bool found = false;
  // The answer may carry several serialised files, such as imports of the one asked for, so the
  // loop passes over those with another name.
  for (const auto& bytes : described.file_descriptor_response().file_descriptor_proto()) {
    google::protobuf::FileDescriptorProto file;
    ASSERT_TRUE(file.ParseFromString(bytes));
    if (file.name() != "kindrel-api.proto") continue;
    found = true;
    EXPECT_EQ(file.package(), "");
    // Stops before service(0) would read past the end of an empty list.
    ASSERT_EQ(file.service_size(), 1);
    EXPECT_EQ(file.service(0).name(), "KindrelService");
    // The same eight methods are called one by one in the first test; a method added to the schema
    // has to be added in both places.
    EXPECT_EQ(file.service(0).method_size(), 8);
  }
  // Without this check, an answer that lacks the file would pass, as the loop would have compared
  // nothing.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kindrel::grpc_server
