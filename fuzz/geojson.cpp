// The GeoJSON Feature reader. A Feature read and written again must read back and write the same text.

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
  auto again = internal::DecodeFeature(*written);
  if (!again) fuzz::Broken("a written Feature does not read back");
  auto rewritten = internal::EncodeFeature(again->get());
  if (!rewritten || *rewritten != *written) fuzz::Broken("a Feature written twice differs");
  return 0;
}
