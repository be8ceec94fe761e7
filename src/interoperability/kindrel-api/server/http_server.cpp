#include "interoperability/kindrel-api/server/http_server.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "interoperability/kindrel-api/server/admission.hpp"
#include "interoperability/kindrel-api/server/answer_bytes.hpp"
#include "interoperability/kindrel-api/server/openapi/api_bookings_filter.hpp"
#include "interoperability/kindrel-api/server/openapi/api_interact.hpp"
#include "storage/postgresql/pool.hpp"
#include "support/usable_cores.hpp"

namespace kindrel::rest {

int DefaultIoThreads() { return std::max(2, support::UsableCores() / 2); }

namespace {

// A lane's workers in all, so that one operator's share of them is `per_operator`.
size_t LaneWorkers(int per_operator, double share) {
  const size_t own = static_cast<size_t>(std::max(1, per_operator));
  if (!(share > 0) || share >= 1) return own;
  return static_cast<size_t>(std::ceil(static_cast<double>(own) / share));
}

httpd::ConnectionCaps CapsOf(const ServerOptions& o) {
  const size_t total = std::max<size_t>(1, o.max_connections);
  const size_t per_operator = o.max_operator_connections > 0 ? o.max_operator_connections
                                                             : ShareOf(total, o.operator_share);
  return {total, std::min(per_operator, total), std::min(std::max<size_t>(1, o.max_keyless_connections), total)};
}

std::unordered_set<std::string> UnlimitedOf(const ServerOptions& o) {
  if (!o.operators) return {};
  return {o.operators->Unlimited().begin(), o.operators->Unlimited().end()};
}

httpd::ServerOptions ServerOptionsOf(const ServerOptions& o) {
  return {.io_threads = o.io_threads,
          .body_limit = o.body_limit,
          .header_limit = o.header_limit,
          .header_timeout = o.header_timeout,
          .body_timeout = o.body_timeout,
          .idle_timeout = o.idle_timeout,
          .write_timeout = o.write_timeout,
          .queue_timeout = o.queue_timeout,
          .connections = CapsOf(o),
          .tls = o.tls};
}

}  // namespace

// What the REST door adds to the HTTP server: requests counted under the operator owning their key,
// each operator held to its rate and its share of three lanes of workers (the requests that wait
// on the routing server and the booking listings have their own, so that neither can take every
// worker from the others), the database connections and the memory of large answers.
class HttpServer::Door final : public httpd::Door {
 public:
  Door(std::shared_ptr<const openapi::MuxRouter> router, const ServerOptions& o)
      : router_(std::move(router)),
        options_(o),
        workers_("kindrel-rest-work", LaneWorkers(o.workers, o.operator_share), o.worker_idle_time),
        routing_workers_("kindrel-rest-route", LaneWorkers(o.routing_workers, o.operator_share), o.worker_idle_time),
        listing_workers_("kindrel-rest-list", LaneWorkers(o.listing_workers, o.operator_share), o.worker_idle_time),
        lane_(workers_, workers_.MaxWorkers(), std::max<size_t>(1, o.max_connections), o.operator_share),
        routing_lane_(routing_workers_, routing_workers_.MaxWorkers(), o.routing_queue, o.operator_share),
        listing_lane_(listing_workers_, listing_workers_.MaxWorkers(), o.listing_queue, o.operator_share),
        rate_(o.rate_per_second, o.rate_burst, UnlimitedOf(o)),
        answer_memory_(o.max_answer_bytes, o.operator_share) {}

  const std::shared_ptr<const openapi::MuxRouter>& router() const { return router_; }

  // The operator owning the request's key, "" without a known one.
  std::string AccountOf(const httpd::Request& request) const override {
    if (!options_.operators) return {};
    auto authorization = request.HeaderValue("Authorization");
    if (!authorization || !authorization->starts_with("Bearer ")) return {};
    const std::string* owner = options_.operators->OwnerOf(authorization->substr(7));
    return owner != nullptr ? *owner : std::string();
  }

  int RateWait(const std::string& account) override { return rate_.TryTake(account); }

  // Requests that wait on the routing server, and listings, which may wait for a large listing's
  // turn, always run on their own workers.
  bool MayRunInline(const httpd::Request& request) const override {
    return !openapi::WaitsOnRoutingServer(request) && !openapi::ListsBookings(request);
  }

  bool Offer(const httpd::Request& request, const std::string& account, std::function<void()> job) override {
    Lane& lane = openapi::WaitsOnRoutingServer(request) ? routing_lane_
                 : openapi::ListsBookings(request)      ? listing_lane_
                                                        : lane_;
    return lane.Offer(account, std::move(job));
  }

  httpd::Served Serve(httpd::Request& request, const std::string& account, const httpd::AnswerForm& form) override {
    httpd::Served served;
    openapi::ResponseWriter w;
    AnswerMemory& memory = answer_memory_;
    storage::postgresql::PoolCaller caller{
        .account = account,
        .max_waiting = options_.database_waiting,
        .share = options_.operator_share,
        .take_answer_bytes = [&memory, &account](size_t bytes) { return memory.TryTake(bytes, account); }};
    // What the handler took ahead for its answer is settled against the answer once made.
    struct Ahead {
      AnswerMemory& memory;
      size_t& bytes;
      const std::string& account;
      ~Ahead() { memory.Give(bytes, account); }
    } ahead{memory, caller.answer_bytes, account};
    {
      storage::postgresql::PoolCallerScope scope(caller);
      router_->ServeHTTP(w, request);
    }
    served.keep_alive = form.keep_alive();
    if (caller.refused) {
      served.answer = httpd::BusyAnswer(503, form.version, served.keep_alive, 1);
      return served;
    }
    served.answer = AnswerBytes({.status = w.status,
                                 .version = form.version,
                                 .date = httpd::HttpDate(),
                                 .fields = w.headers,
                                 .keep_alive = served.keep_alive,
                                 .head = form.head},
                                std::move(w.body));
    const size_t bytes = served.answer.head.size() + served.answer.body.size();
    if (bytes > AnswerMemory::kUncounted) {
      const size_t taken = std::min(bytes, caller.answer_bytes);
      caller.answer_bytes -= taken;
      if (taken == bytes || memory.TryTake(bytes - taken, account)) {
        served.counted = bytes;
      } else {
        memory.Give(taken, account);
        // The refused answer's buffers go now: assigning over them would keep their memory.
        { httpd::WireAnswer refused = std::move(served.answer); }
        served.answer = httpd::BusyAnswer(503, form.version, served.keep_alive, 1);
      }
    }
    return served;
  }

  void Taken(size_t counted, const std::string& account) override { answer_memory_.Give(counted, account); }

  void Stop() override {
    workers_.Finish();
    routing_workers_.Finish();
    listing_workers_.Finish();
  }

 private:
  const std::shared_ptr<const openapi::MuxRouter> router_;
  const ServerOptions options_;
  WorkerPool workers_;
  WorkerPool routing_workers_;
  WorkerPool listing_workers_;
  Lane lane_;          // on `workers_`
  Lane routing_lane_;  // on `routing_workers_`
  Lane listing_lane_;  // on `listing_workers_`
  RequestRate rate_;
  AnswerMemory answer_memory_;  // large answers not yet taken by their clients
};

HttpServer::HttpServer(std::shared_ptr<Door> door, std::unique_ptr<httpd::Server> server)
    : door_(std::move(door)), server_(std::move(server)) {}

HttpServer::~HttpServer() { Stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(std::string_view address,
                                                       std::shared_ptr<const openapi::MuxRouter> router,
                                                       ServerOptions options) {
  auto door = std::make_shared<Door>(std::move(router), options);
  auto server = httpd::Server::Listen(address, door, ServerOptionsOf(options), "kindrel-rest-io");
  if (!server) return std::unexpected(server.error());
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(door), std::move(*server)));
}

int HttpServer::Port() const { return server_->Port(); }

const std::shared_ptr<const openapi::MuxRouter>& HttpServer::router() const { return door_->router(); }

Error HttpServer::Wait() { return server_->Wait(); }

bool HttpServer::Drain(std::chrono::steady_clock::time_point deadline) { return server_->Drain(deadline); }

void HttpServer::Stop() { server_->Stop(); }

}  // namespace kindrel::rest
