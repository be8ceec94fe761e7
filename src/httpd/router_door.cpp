/*
 * Serves requests through a shared router and turns the status, headers and body it leaves into
 * one serialized answer, with a worker pool for the jobs offered to it.
 */
#include "httpd/router_door.hpp"

#include <utility>

namespace kindrel::httpd {

namespace http = boost::beast::http;

RouterDoor::RouterDoor(std::shared_ptr<const MuxRouter> router, size_t workers, std::string name)
    : router_(std::move(router)), workers_(std::move(name), workers) {}

bool RouterDoor::Offer(const Request&, const std::string&, std::function<void()> job) {
  return workers_.Submit(std::move(job));
}

Served RouterDoor::Serve(Request& request, const std::string&, const AnswerForm& form) {
  ResponseWriter w;
  router_->ServeHTTP(w, request);
  Served served;
  // Asked once, after the handler, so that the header sent and the session's next step agree even
  // if a drain begins meanwhile.
  served.keep_alive = form.keep_alive();
  http::response<http::string_body> res(static_cast<http::status>(w.status), form.version);
  res.set(http::field::date, HttpDate());
  // Set after Date, so a handler's own Date replaces it.
  for (const auto& [name, value] : w.headers) res.set(name, value);
  res.keep_alive(served.keep_alive);
  res.body() = std::move(w.body);
  res.prepare_payload();
  // Cleared only after prepare_payload has set the length, which HEAD must still report.
  if (form.head) res.body().clear();
  served.answer = SerializedAnswer(res);
  return served;
}

}  // namespace kindrel::httpd
