#pragma once

// Reading JSON into records through field tables.
//
// A record type T describes itself by specialising json::Fields<T> with a static table() that lists
// its members (JSON name and member pointer). DecodeStrict<T> reads one JSON value and refuses
// members the record does not have, at every depth; DecodeLenient<T> ignores them (stored columns).
// Member names match without regard to ASCII letter case, an exact match preferred. A JSON null
// leaves the member at its zero value. Integer members accept only integer literals in range.

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/error.hpp"

namespace kindrel::json {

enum class Unknown { kReject, kIgnore };

// Parses exactly one JSON value from the start of `text`; anything after it is not read.
// Doubles are read with correct rounding. An empty text fails with "EOF". The value's memory comes
// from `storage` (the default heap when none is given).
Result<boost::json::value> ParseOne(std::string_view text, boost::json::storage_ptr storage = {});

// Memory for a value that lives only while one text is decoded: a buffer on the stack, then larger
// blocks, all released at once. Keeps decoding from allocating for every node.
class ScratchMemory {
 public:
  ScratchMemory() : resource_(buffer_, sizeof buffer_) {}
  boost::json::storage_ptr storage() { return boost::json::storage_ptr(&resource_); }

 private:
  alignas(std::max_align_t) unsigned char buffer_[4096];
  boost::json::monotonic_resource resource_;
};

template <class T>
struct Field {
  std::string_view name;
  std::function<Result<void>(const boost::json::value&, T&, Unknown)> decode;
};

template <class T>
using Table = std::vector<Field<T>>;

// Specialise for each record: template <> struct Fields<User> { static const Table<User>& table(); };
template <class T>
struct Fields;

template <class T>
concept Described = requires {
  { Fields<T>::table() } -> std::convertible_to<const Table<T>&>;
};

namespace detail {

std::string KindName(const boost::json::value& v);
Error TypeError(const boost::json::value& v, std::string_view field, std::string_view type);
Error UnknownField(std::string_view name);

// Finds the table entry for a JSON member name: exact match first, then ASCII case-insensitive.
template <class T>
const Field<T>* Match(const Table<T>& table, std::string_view name) {
  for (const auto& f : table)
    if (f.name == name) return &f;
  for (const auto& f : table) {
    if (f.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      unsigned char a = static_cast<unsigned char>(f.name[i]), b = static_cast<unsigned char>(name[i]);
      if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
      same = a == b;
    }
    if (same) return &f;
  }
  return nullptr;
}

template <class M>
Result<void> DecodeValue(const boost::json::value& v, M& out, Unknown mode, std::string_view field);

template <class T>
requires Described<T> Result<void> DecodeRecord(const boost::json::value& v, T& out, Unknown mode,
                                                std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_object()) return std::unexpected(TypeError(v, field, "object"));
  const auto& table = Fields<T>::table();
  for (const auto& member : v.get_object()) {
    std::string_view key(member.key().data(), member.key().size());
    const Field<T>* f = Match(table, key);
    if (f == nullptr) {
      if (mode == Unknown::kReject) return std::unexpected(UnknownField(key));
      continue;
    }
    if (auto r = f->decode(member.value(), out, mode); !r) return r;
  }
  return {};
}

template <class I>
Result<void> DecodeInteger(const boost::json::value& v, I& out, std::string_view field, std::string_view type) {
  if (v.is_int64()) {
    int64_t x = v.get_int64();
    if (x < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
        x > static_cast<int64_t>(std::numeric_limits<I>::max()))
      return std::unexpected(TypeError(v, field, type));
    out = static_cast<I>(x);
    return {};
  }
  if (v.is_uint64()) {
    uint64_t x = v.get_uint64();
    if (x > static_cast<uint64_t>(std::numeric_limits<I>::max())) return std::unexpected(TypeError(v, field, type));
    out = static_cast<I>(x);
    return {};
  }
  return std::unexpected(TypeError(v, field, type));
}

template <class M>
Result<void> DecodeValue(const boost::json::value& v, M& out, Unknown mode, std::string_view field) {
  if (v.is_null()) return {};  // null leaves the zero value
  if constexpr (std::is_same_v<M, std::string>) {
    if (!v.is_string()) return std::unexpected(TypeError(v, field, "string"));
    out.assign(v.get_string().data(), v.get_string().size());
    return {};
  } else if constexpr (std::is_same_v<M, bool>) {
    if (!v.is_bool()) return std::unexpected(TypeError(v, field, "bool"));
    out = v.get_bool();
    return {};
  } else if constexpr (std::is_same_v<M, int32_t>) {
    return DecodeInteger(v, out, field, "int32");
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return DecodeInteger(v, out, field, "int64");
  } else if constexpr (std::is_same_v<M, double> || std::is_same_v<M, float>) {
    double d;
    if (v.is_double()) d = v.get_double();
    else if (v.is_int64()) d = static_cast<double>(v.get_int64());
    else if (v.is_uint64()) d = static_cast<double>(v.get_uint64());
    else return std::unexpected(TypeError(v, field, std::is_same_v<M, float> ? "float32" : "float64"));
    if constexpr (std::is_same_v<M, float>) {
      if (std::abs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        return std::unexpected(TypeError(v, field, "float32"));
    }
    out = static_cast<M>(d);
    return {};
  } else if constexpr (requires {
                         typename M::value_type;
                         out.push_back(typename M::value_type{});
                       }) {
    if (!v.is_array()) return std::unexpected(TypeError(v, field, "array"));
    M list;
    for (const auto& e : v.get_array()) {
      typename M::value_type item{};
      if (auto r = DecodeValue(e, item, mode, field); !r) return r;
      list.push_back(std::move(item));
    }
    out = std::move(list);
    return {};
  } else if constexpr (requires {
                         typename M::value_type;
                         out.has_value();
                       }) {  // std::optional<U>
    typename M::value_type inner{};
    if (auto r = DecodeValue(v, inner, mode, field); !r) return r;
    out = std::move(inner);
    return {};
  } else if constexpr (std::is_same_v<M, boost::json::value>) {
    out = v;
    return {};
  } else {
    return DecodeRecord(v, out, mode, field);
  }
}

}  // namespace detail

// One member of a record: JSON name and member pointer; the member's C++ type picks the decoding.
template <class T, class M>
Field<T> Member(std::string_view name, M T::*member) {
  return Field<T>{name, [name, member](const boost::json::value& v, T& rec, Unknown mode) {
                    return detail::DecodeValue(v, rec.*member, mode, name);
                  }};
}

template <class T>
Result<void> DecodeInto(const boost::json::value& v, T& out, Unknown mode) {
  return detail::DecodeValue(v, out, mode, "");
}

template <class T>
Result<T> Decode(std::string_view text, Unknown mode) {
  ScratchMemory scratch;
  auto v = ParseOne(text, scratch.storage());
  if (!v) return std::unexpected(v.error());
  T out{};
  if (auto r = DecodeInto(*v, out, mode); !r) return std::unexpected(r.error());
  return out;
}

// Request bodies: unknown members refused at every depth.
template <class T>
Result<T> DecodeStrict(std::string_view text) {
  return Decode<T>(text, Unknown::kReject);
}

// Stored JSON columns: unknown members ignored.
template <class T>
Result<T> DecodeLenient(std::string_view text) {
  return Decode<T>(text, Unknown::kIgnore);
}

}  // namespace kindrel::json
