#include <cmath>
#include <cstdint>

#include "handler/handler.hpp"
#include "utils/utils.hpp"

namespace kindrel::handler {

// A non-finite coordinate gives no distance at all rather than an undefined conversion.
int64_t KindrelServiceHandler::CalculateDistanceBetweenFeatures(const internal::Feature& a,
                                                                const internal::Feature& b) const {
  const double kilometres = utils::Haversine(a.Lat(), a.Lon(), b.Lat(), b.Lon());
  if (!std::isfinite(kilometres)) return 0;
  return static_cast<int64_t>(std::trunc(kilometres));
}

}  // namespace kindrel::handler
