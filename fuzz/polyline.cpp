// The polyline decoder on any bytes, at the default precision and at the one the first byte picks;
// the points it gives encode without fault.

#include "fuzz_input.hpp"
#include "routing-service/encoding/polylines/polylines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kindrel;
  auto in = fuzz::Select(data, size, 16);
  auto points = polylines::Decode(in.rest);
  auto scaled = polylines::Decode(in.rest, static_cast<int>(in.choice));
  if (scaled.size() != points.size()) fuzz::Broken("the precision changed the number of points");
  (void)polylines::Encode(points);
  return 0;
}
