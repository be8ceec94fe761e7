// The GeoJSON Feature reader. What it reads must be writable or refused, and once written must read back
// and write the same text again (the first write may normalise: -0 becomes 0, a position's third
// coordinate is not kept).

#include "fuzz_input.hpp"
#include "internal/feature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kindrel;
  auto feature = internal::DecodeFeature(fuzz::AsText(data, size));
  if (!feature) return 0;
  if (*feature) {
    // Reading the centre of any geometry that was accepted must be safe.
    (void)(*feature)->Lat();
    (void)(*feature)->Lon();
    (void)(*feature)->Address();
  }
  auto written = internal::EncodeFeature(feature->get());
  if (!written) return 0;  // a coordinate that cannot be written (not finite) is refused, not crashed on
  auto normalised = internal::DecodeFeature(*written);
  if (!normalised) fuzz::Broken("a written Feature does not read back");
  auto once = internal::EncodeFeature(normalised->get());
  if (!once) fuzz::Broken("a Feature read back from our own text cannot be written");
  auto again = internal::DecodeFeature(*once);
  if (!again) fuzz::Broken("a written Feature does not read back");
  auto twice = internal::EncodeFeature(again->get());
  if (!twice || *twice != *once) fuzz::Broken("a Feature written twice differs");
  return 0;
}
