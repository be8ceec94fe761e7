/*
 * Lays out an answer as wire bytes, either straight from its parts or from a finished Beast
 * message. The parts are first checked for anything Beast would change; if there is, a real
 * message is built from them and passed to the second overload, which copies its fields as they
 * stand. Both paths compute the head's size beforehand, to allocate once, and append a small body
 * to the head while moving a large one beside it.
 */
#include "interoperability/kindrel-api/server/answer_bytes.hpp"

#include <charconv>
#include <utility>

namespace kindrel::rest {

namespace http = boost::beast::http;

namespace {

// The start of the status line: "HTTP/1.1 200 ".
void AppendStart(std::string& head, unsigned version, unsigned code) {
  // Each digit is computed on its own: version 11 gives 1.1 and code 404 gives 4, 0, 4. A code
  // above 999 would not fit the three places.
  const char start[] = {'H',
                        'T',
                        'T',
                        'P',
                        '/',
                        static_cast<char>('0' + version / 10),
                        '.',
                        static_cast<char>('0' + version % 10),
                        ' ',
                        static_cast<char>('0' + code / 100),
                        static_cast<char>('0' + code / 10 % 10),
                        static_cast<char>('0' + code % 10),
                        ' '};
  head.append(start, sizeof start);
}

// The longest field name or value Beast keeps.
constexpr size_t kLongestField = 65533;

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Whether Beast would write the answer of `parts` other than as its fields plus the connection's
// fate and the length.
bool RewrittenByBeast(const AnswerParts& parts) {
  if (parts.status < 200 || parts.status > 999 || parts.status == 204 || parts.status == 304) return true;
  if (parts.version < 10 || parts.version > 99) return true;
  for (const auto& [name, value] : parts.fields) {
    if (boost::beast::iequals(name, "Date") || boost::beast::iequals(name, "Connection") ||
        boost::beast::iequals(name, "Content-Length") || boost::beast::iequals(name, "Transfer-Encoding"))
      return true;
    if (!value.empty() && (Blank(value.front()) || Blank(value.back()))) return true;
    if (name.size() > kLongestField || value.size() > kLongestField) return true;  // Beast refuses it
  }
  return false;
}

WireAnswer BuiltByBeast(const AnswerParts& parts, std::string body) {
  http::response<http::string_body> res(static_cast<http::status>(parts.status), parts.version);
  // Set before the handler's fields, so a Date among them replaces this one.
  res.set(http::field::date, parts.date);
  for (const auto& [name, value] : parts.fields) res.set(name, value);
  res.keep_alive(parts.keep_alive);
  res.body() = std::move(body);
  res.prepare_payload();
  // Cleared only after prepare_payload has taken the length from the full body, so a HEAD answer
  // still announces it.
  if (parts.head) res.body().clear();
  return AnswerBytes(std::move(res));
}

}  // namespace

WireAnswer AnswerBytes(const AnswerParts& parts, std::string body) {
  if (RewrittenByBeast(parts)) return BuiltByBeast(parts, std::move(body));
  const auto reason = http::obsolete_reason(static_cast<http::status>(parts.status));
  // HTTP/1.1 closes with "Connection: close", HTTP/1.0 keeps alive with "Connection: keep-alive".
  std::string_view connection;
  if (parts.version >= 11 && !parts.keep_alive) connection = "close";
  if (parts.version < 11 && parts.keep_alive) connection = "keep-alive";
  // Room for the 20 digits of the largest 64-bit size, so to_chars cannot run out; it writes no
  // terminator, hence the view with an explicit length.
  char length[24];
  const auto length_end = std::to_chars(length, length + sizeof length, body.size()).ptr;
  const std::string_view length_text(length, static_cast<size_t>(length_end - length));
  // A HEAD answer counts as joined whatever its body's size, as no body goes out.
  const bool joined = parts.head || body.size() <= WireAnswer::kJoinedBodyBytes;

  // The numbers are the fixed text: 13 for the start, 6 for "Date: ", 16 for "Content-Length: ",
  // and 2 for each line end. A 200 "OK" with a 29-character date, no other fields and a 5-byte
  // body takes 75, plus 5 for the body. Text added to the head below must be counted here too.
  size_t size = 13 + reason.size() + 2 + 6 + parts.date.size() + 2 + 16 + length_text.size() + 2 + 2;
  for (const auto& [name, value] : parts.fields) size += name.size() + 2 + value.size() + 2;
  // "Connection: " is 12 characters, so closing adds 12 + 5 + 2 = 19.
  if (!connection.empty()) size += 12 + connection.size() + 2;
  if (joined && !parts.head) size += body.size();

  WireAnswer wire;
  std::string& head = wire.head;
  head.reserve(size);
  AppendStart(head, parts.version, static_cast<unsigned>(parts.status));
  head.append(reason).append("\r\nDate: ").append(parts.date).append("\r\n");
  for (const auto& [name, value] : parts.fields) head.append(name).append(": ").append(value).append("\r\n");
  if (!connection.empty()) head.append("Connection: ").append(connection).append("\r\n");
  // The first line end closes this field, the second is the blank line that ends the head.
  head.append("Content-Length: ").append(length_text).append("\r\n\r\n");
  if (parts.head) return wire;
  if (joined) head.append(body);
  else wire.body = std::move(body);
  return wire;
}

// Adds no field of its own, so Content-Length must already be set on the message, as
// prepare_payload does in BuiltByBeast.
WireAnswer AnswerBytes(boost::beast::http::response<boost::beast::http::string_body> answer) {
  const unsigned version = answer.version();
  const unsigned code = answer.result_int();
  const auto reason = answer.reason();
  const bool joined = answer.body().size() <= WireAnswer::kJoinedBodyBytes;
  // The last 2 is the blank line after the fields; a large body is left out because it does not
  // enter the head.
  size_t size = 13 + reason.size() + 2 + 2 + (joined ? answer.body().size() : 0);
  for (const auto& field : answer) size += field.name_string().size() + 2 + field.value().size() + 2;

  WireAnswer wire;
  std::string& head = wire.head;
  head.reserve(size);
  AppendStart(head, version, code);
  head.append(reason).append("\r\n");
  for (const auto& field : answer) head.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
  head.append("\r\n");
  if (joined) head.append(answer.body());
  else wire.body = std::move(answer.body());
  return wire;
}

}  // namespace kindrel::rest
