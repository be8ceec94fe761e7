/*
 * Turns JSON text into a Boost.JSON value and words the errors met in reading and decoding.
 * ParseOne runs Boost's event parser over the text; the parser calls Handler for each piece, and
 * Handler builds the value bottom-up on a value stack. When the parser is done, the one value left
 * on that stack is the result. A refusal by Handler travels back through the parser's error code,
 * with a flag beside it that picks the message.
 */
#include "support/json_reader.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <cmath>

namespace kindrel::json {
namespace {

// Builds a value like Boost.JSON's own parser, but reads doubles from their text with correct rounding.
struct Handler {
  // The values under construction are kept in `temp` (the caller's, on its stack) until they
  // outgrow it.
  Handler(unsigned char* temp, std::size_t size) : st({}, temp, size) {}

  // The parser reads these limits from its handler and fails on anything larger.
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack st;
  // Text of a number that arrives in parts. Every number callback that succeeds empties it, or the
  // next double would be read with old digits in front.
  std::string number;
  bool out_of_range = false;

  using ec_t = boost::json::error_code;
  using sv = boost::json::string_view;
  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t&) { return true; }
  bool on_object_end(std::size_t n, ec_t&) {
    // The n members are already on the stack as keys and values; this replaces them with one
    // object.
    st.push_object(n);
    return true;
  }
  bool on_array_begin(ec_t&) { return true; }
  bool on_array_end(std::size_t n, ec_t&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(sv s, std::size_t, ec_t&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(sv s, std::size_t, ec_t&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(sv s, std::size_t, ec_t&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(sv s, std::size_t, ec_t&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(sv s, ec_t&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, sv, ec_t&) {
    number.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, sv, ec_t&) {
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, sv s, ec_t& ec) {
    // A number that came in one piece is read where it stands.
    if (!number.empty()) {
      number.append(s.data(), s.size());
      s = sv(number.data(), number.size());
    }
    // The parser's own d is only the fallback. from_chars reports both extremes as out of range
    // and leaves the value alone: an infinite d is refused below, while a number too small for a
    // double, such as 1e-400, keeps d.
    double exact = d;
    auto r = std::from_chars(s.data(), s.data() + s.size(), exact);
    if (r.ec == std::errc::result_out_of_range && std::isinf(d)) {
      // Beyond a double's range: no record can hold it, and it could only be written back as no JSON.
      out_of_range = true;
      // A callback that returns false must also set the error code.
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    if (r.ec != std::errc{}) exact = d;
    number.clear();
    st.push_double(exact);
    return true;
  }
  bool on_bool(bool b, ec_t&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(ec_t&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(sv, ec_t&) { return true; }
  bool on_comment(sv, ec_t&) { return true; }
};

}  // namespace

Result<boost::json::value> ParseOne(std::string_view text, boost::json::storage_ptr storage) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail(Error::Internal("EOF"));
  boost::json::parse_options opt;
  opt.max_depth = 512;
  // Declared before the parser, so that it outlives the stack that builds in it.
  alignas(boost::json::value) unsigned char temp[2048];
  boost::json::basic_parser<Handler> p(opt, temp, sizeof temp);
  // The storage has to be set before any text is written, since the values are allocated from it
  // as they are built.
  p.handler().st.reset(std::move(storage));
  boost::json::error_code ec;
  // False means that no more text will follow, so a value cut short is an error and a bare number
  // such as "12" ends with the text.
  p.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    // Asked first, because the code set by on_double would otherwise be reported as an invalid
    // character.
    if (p.handler().out_of_range) return Fail(Error::Internal("json: number out of range"));
    if (ec == boost::json::error::incomplete) return Fail(Error::Internal("unexpected EOF"));
    return Fail(Error::Internal("invalid character in JSON: " + ec.message()));
  }
  if (!p.done()) return Fail(Error::Internal("unexpected EOF"));
  return p.handler().st.release();
}

namespace detail {

std::string KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

Error TypeError(const boost::json::value& v, std::string_view field, std::string_view type) {
  std::string text = "json: cannot decode ";
  text += KindName(v);
  // Only numbers are quoted, as in: json: cannot decode number 3000000000 into field "count" of
  // type int32.
  if (v.is_number()) {
    text += " ";
    text += boost::json::serialize(v);
  }
  if (!field.empty()) {
    text += " into field \"";
    text += field;
    text += "\"";
  }
  text += " of type ";
  text += type;
  return Error::Internal(std::move(text));
}

Error UnknownField(std::string_view name) {
  return Error::Internal("json: unknown field \"" + std::string(name) + "\"");
}

}  // namespace detail
}  // namespace kindrel::json
