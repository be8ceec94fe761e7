/*
 * Fills the limits of the routing exchanges from configuration, one key for each limit.
 */
#include "routing-service/routing/settings.hpp"

#include "config/setting_values.hpp"

namespace kindrel::routing {

http::Limits ReadExchangeLimits(const config::Config& cfg) {
  // The fallbacks come from a default-constructed Limits, so unset keys give what a caller passing
  // no limits gets.
  const http::Limits defaults;
  return http::Limits{
      .timeout = config::SecondsOr(cfg, kTimeoutKey, defaults.timeout),
      .connect_timeout = config::SecondsOr(cfg, kConnectTimeoutKey, defaults.connect_timeout),
      .max_answer_bytes = static_cast<size_t>(config::SizeOr(cfg, kMaxAnswerBytesKey, defaults.max_answer_bytes)),
  };
}

}  // namespace kindrel::routing
