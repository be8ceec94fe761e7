#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "interoperability/kindrel-api/server/openapi/http.hpp"
#include "interoperability/kindrel-api/server/openapi/impl_response.hpp"
#include "support/error.hpp"

namespace kindrel::openapi {

inline constexpr std::string_view kJsonContentType = httpd::kJsonContentType;
inline constexpr std::string_view kRequiredParameterMissing = "required parameter is missing";

// Sets the JSON content type and the status (200 when none is given), then writes the body as JSON
// followed by one newline, with "<", ">" and "&" escaped. With no body nothing more is written. An
// encoding error leaves the body empty; the status has been set either way.
Result<void> EncodeJSONResponse(const BodyWriter& body, std::optional<int> status, ResponseWriter& w);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// True when the value is absent or equals the zero value of its type. A list is held as an optional
// vector: absent is zero, present but empty is not.
template <class T>
bool IsZeroValue(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else {
    return value == T{};
  }
}

template <class T>
using ParseFunc = std::function<Result<T>(std::string_view)>;
template <class T>
using Constraint = std::function<Result<void>(const T&)>;

// 0 and no error for an empty text. Decimal floating-point text rounded to single precision; not a
// number, infinities and NaN included, or beyond the single-precision range is an error.
Result<float> parseFloat32(std::string_view param);
// 0 and no error for an empty text. Signed base-10 integer within 32 bits.
Result<int32_t> parseInt32(std::string_view param);

// A parse operation that refuses an empty text with "required parameter is missing".
template <class T>
ParseFunc<T> WithRequire(Result<T> (*parse)(std::string_view)) {
  return [parse](std::string_view param) -> Result<T> {
    if (param.empty()) return Fail(Error::InvalidArgument(std::string(kRequiredParameterMissing)));
    return parse(param);
  };
}

// Applies the parse operation, then each constraint in order; the first error wins.
template <class T, class... Checks>
Result<T> parseNumericParameter(std::string_view param, const ParseFunc<T>& parse, const Checks&... checks) {
  auto value = parse(param);
  if (!value) return value;
  Result<void> ok;
  ((ok ? (void)(ok = Constraint<T>(checks)(*value)) : (void)0), ...);
  if (!ok) return std::unexpected(ok.error());
  return value;
}

}  // namespace kindrel::openapi
