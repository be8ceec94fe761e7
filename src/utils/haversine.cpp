#include <cmath>

#include "utils/utils.hpp"

namespace kindrel::utils {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEarthRadiusKm = 6371;

double Radians(double degrees) { return (degrees * kPi) / 180; }

}  // namespace

// The operations and their order are fixed so that stored distances and radius decisions stay the
// same to the last digit; no clamping of `a`, no range check of the inputs.
double Haversine(double lat1, double lon1, double lat2, double lon2) {
  const double phi1 = Radians(lat1);
  const double phi2 = Radians(lat2);
  const double lambda1 = Radians(lon1);
  const double lambda2 = Radians(lon2);
  const double hphi = (phi2 - phi1) * 0.5;
  const double hlambda = (lambda2 - lambda1) * 0.5;
  const double a = std::sin(hphi) * std::sin(hphi) +
                   std::cos(phi1) * std::cos(phi2) * std::sin(hlambda) * std::sin(hlambda);
  const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  return kEarthRadiusKm * c;
}

}  // namespace kindrel::utils
