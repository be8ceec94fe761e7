#pragma once

// The operator table the REST fuzz targets run with: one key in the form the keys in use take (60
// characters of letters, digits, "$", "." and "/"), and a short one of a second operator.

#include <string_view>

namespace kindrel::fuzz {

inline constexpr std::string_view kKeyOfExample = "$2a$10$abcdefghijklmnopqrstuv.WXYZ0123456789/abcdefghijklmnopq";
inline constexpr std::string_view kExampleOperator = "example.org";
inline constexpr std::string_view kKeyOfOther = "Other.Key";
inline constexpr std::string_view kOtherOperator = "other.example";

}  // namespace kindrel::fuzz
