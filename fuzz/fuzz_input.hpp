#pragma once

// Small helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

namespace kindrel::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// Splits off the first byte, which picks what the rest of the input is fed to.
struct Selected {
  unsigned choice = 0;
  std::string_view rest;
};
inline Selected Select(const uint8_t* data, size_t size, unsigned choices) {
  if (size == 0) return {};
  return {static_cast<unsigned>(data[0]) % choices, AsText(data + 1, size - 1)};
}

// A broken invariant is a finding: abort so that libFuzzer keeps the input.
[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace kindrel::fuzz
