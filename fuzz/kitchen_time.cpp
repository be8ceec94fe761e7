// The "3:04 PM" reader: an accepted time lies within the day and reads back the same once written.

#include "fuzz_input.hpp"
#include "support/clock.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kindrel;
  auto t = clock::ParseKitchen(fuzz::AsText(data, size));
  if (!t) return 0;
  if (t->minutes < 0 || t->minutes >= 24 * 60) fuzz::Broken("time of day outside the day");
  auto again = clock::ParseKitchen(clock::FormatKitchen(*t));
  if (!again || *again != *t) fuzz::Broken("a written time does not read back the same");
  return 0;
}
