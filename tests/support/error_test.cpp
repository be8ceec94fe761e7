#include "support/error.hpp"

#include <string>
#include <type_traits>

namespace kindrel {
namespace {

// An error cannot be made without saying what kind of failure it is.
template <class T>
concept FailsWith = requires(T value) {
  Fail(value);
};
static_assert(!std::is_default_constructible_v<Error>);
static_assert(!std::is_constructible_v<Error, std::string>);
static_assert(!std::is_constructible_v<Error, const char*>);
static_assert(!FailsWith<std::string>);
static_assert(!FailsWith<const char*>);
static_assert(FailsWith<Error>);

}  // namespace
}  // namespace kindrel
