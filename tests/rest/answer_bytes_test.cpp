// The wire form of an answer is byte for byte what Beast's serializer writes for the same message,
// and a large body goes out beside the head rather than copied behind it.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "interoperability/kindrel-api/server/answer_bytes.hpp"

namespace kindrel::rest {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using Answer = http::response<http::string_body>;

// Runs Beast's serializer to its end and joins the pieces it hands out, which gives the reference
// text for both comparison tests.
std::string Serialized(const Answer& answer) {
  http::serializer<false, http::string_body> serializer{answer};
  std::string bytes;
  beast::error_code ec;
  while (!serializer.is_done()) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto buffer : beast::buffers_range_ref(buffers))
        bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
      // The serializer moves on only by what is consumed; without this call `next` would hand out
      // the same bytes again and the loop would not end.
      serializer.consume(beast::buffer_bytes(buffers));
    });
    EXPECT_FALSE(ec) << ec.message();
  }
  return bytes;
}

// The bytes of the answer's gather write, in order.
std::string OnTheWire(const WireAnswer& wire) {
  std::string bytes;
  for (auto buffer : wire.Buffers()) bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
  return bytes;
}

// Builds an answer the way the door does: fields set in order, keep-alive, then the payload.
Answer Built(unsigned status, unsigned version, std::vector<std::pair<std::string, std::string>> fields,
             bool keep_alive, std::string body, const std::function<void(Answer&)>& after = {}) {
  // The order of the steps below matters. `keep_alive` may rewrite a Connection field, so it
  // follows the fields, and `prepare_payload` measures the body for Content-Length, so it follows
  // the body.
  Answer answer(static_cast<http::status>(status), version);
  answer.set(http::field::date, "Wed, 23 Dec 2026 20:55:57 GMT");
  for (auto& [name, value] : fields) answer.set(name, value);
  answer.keep_alive(keep_alive);
  answer.body() = std::move(body);
  answer.prepare_payload();
  // Runs once Content-Length is fixed. The HEAD case relies on this: it clears a body of 12 bytes,
  // and the head still says 12 with nothing behind it.
  if (after) after(answer);
  return answer;
}

TEST(AnswerBytes, SameAsTheSerializer) {
  const auto json = std::pair<std::string, std::string>{"Content-Type", "application/json; charset=UTF-8"};
  const auto id = std::pair<std::string, std::string>{"X-Request-Id", "0123456789abcdef0123456789abcdef"};
  struct Case {
    const char* name;
    Answer answer;
  };
  // `set` replaces a field whose name differs only in case, so the answer with a field set twice
  // carries one content type, text/html. The last two cases sit on either side of
  // `kJoinedBodyBytes`, where the body changes from being joined to the head to being sent apart;
  // the bytes on the wire must not show the difference.
  Case cases[] = {
      {"a JSON answer kept alive", Built(200, 11, {id, json}, true, "{\"id\":\"b1\"}\n")},
      {"created", Built(201, 11, {id, json}, true, "{\"id\":\"b2\"}\n")},
      {"no body", Built(405, 11, {id}, true, "")},
      {"a redirect", Built(301, 11, {id, {"Location", "/bookings?x=1"}}, true, "")},
      {"closing", Built(404, 11, {id, {"content-type", "text/plain; charset=utf-8"}}, false, "404 page not found\n")},
      {"an old client kept alive", Built(200, 10, {id, json}, true, "{}\n")},
      {"an old client not kept alive", Built(200, 10, {id, json}, false, "{}\n")},
      {"a field set twice", Built(200, 11, {json, id, {"content-TYPE", "text/html"}}, true, "<a>\n")},
      {"a status without a reason of its own", Built(599, 11, {id}, true, "x")},
      {"a reason of its own", Built(200, 11, {id}, true, "x", [](Answer& a) { a.reason("Fine"); })},
      {"an answer to HEAD", Built(200, 11, {id, json}, true, "{\"id\":\"b1\"}\n", [](Answer& a) { a.body().clear(); })},
      {"a large body", Built(200, 11, {json}, true, std::string(100000, 'a'))},
      {"a body as large as is joined", Built(200, 11, {json}, true, std::string(WireAnswer::kJoinedBodyBytes, 'j'))},
      {"a body one byte larger", Built(200, 11, {json}, false, std::string(WireAnswer::kJoinedBodyBytes + 1, 'k'))},
  };
  for (const auto& c : cases) EXPECT_EQ(OnTheWire(AnswerBytes(c.answer)), Serialized(c.answer)) << c.name;
}

// An answer written straight from its parts is the one Beast writes for the message built from them,
// whether it takes the straight way or, for what Beast rewrites, Beast's.
TEST(AnswerBytes, FromItsPartsSameAsTheMessageBuiltFromThem) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const std::pair<std::string, std::string> json{"Content-Type", "application/json; charset=UTF-8"};
  const std::pair<std::string, std::string> id{"X-Request-Id", "0123456789abcdef0123456789abcdef"};
  struct Case {
    const char* name;
    int status;
    unsigned version;
    Fields fields;
    bool keep_alive;
    std::string body;
    bool head = false;
  };
  // The cases before the inner comment need nothing rewritten. Those after it hold fields that
  // Beast replaces or trims, or statuses with rules of their own: a Content-Length of 99 over the
  // body "x" must go out as 1, and the blanks around " /x\t" must be gone.
  const Case cases[] = {
      {"a JSON answer kept alive", 200, 11, {id, json}, true, "{\"id\":\"b1\"}\n"},
      {"closing",
       404,
       11,
       {id, {"content-type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
       false,
       "404 page not found\n"},
      {"no body", 405, 11, {id}, true, ""},
      {"an old client kept alive", 200, 10, {id, json}, true, "{}\n"},
      {"an old client not kept alive", 200, 10, {id, json}, false, "{}\n"},
      {"an answer to HEAD", 200, 11, {id, json}, true, "{\"id\":\"b1\"}\n", true},
      {"a status without a reason of its own", 599, 11, {id}, true, "x"},
      {"a large body", 200, 11, {json}, true, std::string(WireAnswer::kJoinedBodyBytes + 1, 'a')},
      {"a large body to HEAD", 200, 11, {json}, true, std::string(WireAnswer::kJoinedBodyBytes + 1, 'h'), true},
      // Beast's own way
      {"a Date of the handler's", 200, 11, {{"date", "Thu, 01 Jan 1970 00:00:00 GMT"}, id}, true, "x"},
      {"a Connection of the handler's", 200, 11, {{"Connection", "close"}, id}, true, "x"},
      {"a Connection of the handler's on an old client", 200, 10, {{"connection", "upgrade"}}, true, "x"},
      {"a Content-Length of the handler's", 200, 11, {{"Content-Length", "99"}, id}, true, "x"},
      {"a Transfer-Encoding of the handler's", 200, 11, {{"Transfer-Encoding", "gzip, chunked"}}, true, "x"},
      {"a value with blanks around it", 301, 11, {{"Location", " /x\t"}}, true, ""},
      {"no content", 204, 11, {id}, true, ""},
      {"not modified", 304, 11, {id}, false, ""},
  };
  for (const auto& c : cases) {
    // Follows the same order as `Built`. The date is set before the handler's fields, so that a
    // handler's own Date replaces it, as the 1970 case expects.
    Answer built(static_cast<http::status>(c.status), c.version);
    built.set(http::field::date, "Wed, 23 Dec 2026 20:55:57 GMT");
    for (const auto& [name, value] : c.fields) built.set(name, value);
    built.keep_alive(c.keep_alive);
    built.body() = c.body;
    built.prepare_payload();
    // Cleared after `prepare_payload`, so the length of the full body stays in the head. The parts
    // version gets the full body together with the `head` flag, and must likewise count the body
    // but leave it out.
    if (c.head) built.body().clear();
    const AnswerParts parts{.status = c.status,
                            .version = c.version,
                            .date = "Wed, 23 Dec 2026 20:55:57 GMT",
                            .fields = c.fields,
                            .keep_alive = c.keep_alive,
                            .head = c.head};
    // The expected text comes from the built message and the tested text from the parts alone, so
    // the two share no step that could hide a difference.
    EXPECT_EQ(OnTheWire(AnswerBytes(parts, c.body)), Serialized(built)) << c.name;
  }
}

TEST(AnswerBytes, LargeBodyStaysApartFromTheHead) {
  // A body of exactly `kJoinedBodyBytes` still counts as small: it is appended to `head` after the
  // blank line, and `body` stays empty.
  const auto small = AnswerBytes(Built(200, 11, {}, true, std::string(WireAnswer::kJoinedBodyBytes, 's')));
  EXPECT_TRUE(small.body.empty());
  EXPECT_TRUE(small.head.ends_with("\r\n\r\n" + std::string(WireAnswer::kJoinedBodyBytes, 's')));

  // One byte more and the body is kept in `body`, while `head` stops at the blank line.
  // Content-Length is the last field because `Built` calls `prepare_payload` last and an HTTP/1.1
  // answer kept alive needs no Connection field.
  const std::string large_body(WireAnswer::kJoinedBodyBytes + 1, 'l');
  const auto large = AnswerBytes(Built(200, 11, {}, true, large_body));
  EXPECT_EQ(large.body, large_body);
  EXPECT_TRUE(large.head.ends_with("Content-Length: " + std::to_string(large_body.size()) + "\r\n\r\n"));
}

}  // namespace
}  // namespace kindrel::rest
