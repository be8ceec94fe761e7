#pragma once

#include <memory>

#include "events/event_store.hpp"
#include "kindrel-events.grpc.pb.h"

namespace kindrel::events {

// KindrelEventsService: the events whose recipient is "internal-grpc". Without a store (a database
// without the events tables) there are none.
class EventsServiceImpl final : public ::KindrelEventsService::Service {
 public:
  explicit EventsServiceImpl(std::shared_ptr<const EventStore> store) : store_(std::move(store)) {}
  ::grpc::Status GetEvents(::grpc::ServerContext* context, const ::GetEventsRequest* request,
                           ::GetEventsResponse* response) override;

 private:
  std::shared_ptr<const EventStore> store_;
};

}  // namespace kindrel::events
