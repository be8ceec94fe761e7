#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace kindrel::json {

// Shortest text that reads back as the same double: plain notation from 1e-6 up to below 1e21,
// exponent notation otherwise ("1e-7", "1.5e+21"). Precondition: value is finite.
std::string FormatDouble(double value);
// The same for a value held as a 32-bit float (shortest form that reads back as that float).
std::string FormatFloat(float value);

// Appends `text` as a JSON string literal (with quotes). Invalid UTF-8 becomes U+FFFD.
// With escape_html, "<", ">" and "&" are written as \u003c, \u003e and \u0026.
void AppendQuoted(std::string& out, std::string_view text, bool escape_html);

// Streaming writer: members appear in the order they are written; commas are placed by the writer.
// A non-finite double makes the whole document an encoding error (see Finish).
class Writer {
 public:
  explicit Writer(bool escape_html = false) : escape_html_(escape_html) {}

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view name);
  Writer& String(std::string_view value);
  Writer& Int(int64_t value);
  Writer& Uint(uint64_t value);
  Writer& Double(double value);
  Writer& Float(float value);
  Writer& Bool(bool value);
  Writer& Null();
  // Inserts an already encoded JSON value.
  Writer& Raw(std::string_view json);
  // Writes again, as the next value, the value that text()[from, to) holds (written before, its
  // separator left out).
  Writer& Again(size_t from, size_t to);

  // Omit-when-zero helpers: write the member only when the value is not its zero value.
  Writer& StringIfNotEmpty(std::string_view name, std::string_view value);
  Writer& IntIfNotZero(std::string_view name, int64_t value);
  Writer& BoolIfTrue(std::string_view name, bool value);

  bool ok() const { return error_.empty(); }
  // The document, or "json: unsupported value: NaN" (or +Inf / -Inf) when a non-finite number was written.
  Result<std::string> Finish() &&;
  const std::string& text() const { return out_; }
  // Room for a document of about `bytes`, so that a small one is not copied as it grows.
  void Reserve(size_t bytes) { out_.reserve(bytes); }
  // Called once the first of `count` items of a list is written: room for them all, judged by
  // what was written so far with a margin, so that a large document is not copied as it grows.
  void ReserveLikeFirst(size_t count) { out_.reserve(out_.size() * count * 5 / 4 + 16); }

 private:
  void Separate();
  template <class F>
  void Number(F value);

  std::string out_;
  std::vector<uint8_t> first_;  // per open container: no element written yet
  bool after_key_ = false;
  bool escape_html_;
  std::string error_;
};

}  // namespace kindrel::json
