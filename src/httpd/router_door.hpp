#pragma once

#include <memory>
#include <string>

#include "httpd/router.hpp"
#include "httpd/server.hpp"
#include "support/worker_pool.hpp"

namespace kindrel::httpd {

// The plainest door: every request served through `router` on a pool of `workers` threads named
// `name`, with no accounts and no rate; a request waits for its worker up to the queue time-out.
class RouterDoor final : public Door {
 public:
  RouterDoor(std::shared_ptr<const MuxRouter> router, size_t workers, std::string name);

  std::string AccountOf(const Request&) const override { return {}; }
  int RateWait(const std::string&) override { return 0; }
  bool MayRunInline(const Request&) const override { return true; }
  bool Offer(const Request& request, const std::string& account, std::function<void()> job) override;
  Served Serve(Request& request, const std::string& account, const AnswerForm& form) override;
  void Taken(size_t, const std::string&) override {}
  void Stop() override { workers_.Finish(); }

 private:
  const std::shared_ptr<const MuxRouter> router_;
  WorkerPool workers_;
};

}  // namespace kindrel::httpd
