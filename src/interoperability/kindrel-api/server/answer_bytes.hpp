#pragma once

// An answer of the REST door as the bytes that go on the wire: the status line, the fields in the
// order they were set, the blank line and the body, exactly as Beast's serializer writes a message
// with a Content-Length. A small body is copied behind the head, so that the answer is one buffer
// (and, through TLS, one record); a large one stays where the handler wrote it and goes out beside
// the head in the same gather write, since copying it would cost more than the one buffer saves.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http.hpp>

#include "httpd/wire_answer.hpp"

namespace kindrel::rest {

using httpd::WireAnswer;

// The wire form of `answer`, whose body it takes. Precondition: the answer is not chunked.
WireAnswer AnswerBytes(boost::beast::http::response<boost::beast::http::string_body> answer);

// What a handler answered, with what the door adds to it.
struct AnswerParts {
  int status = 200;
  unsigned version = 11;
  std::string_view date;                                           // the Date field, set first
  const std::vector<std::pair<std::string, std::string>>& fields;  // the handler's, in order, then set one by one
  bool keep_alive = true;
  bool head = false;  // an answer to HEAD: the body's length without the body
};

// The wire form of the answer a Beast message built from `parts` would have (the Date, the fields,
// keep_alive, the body, prepare_payload), written straight from them. Answers that Beast would
// rewrite beyond that (a field of the handler named Date, Connection, Content-Length or
// Transfer-Encoding, or with blanks around its value; a status that takes no body) are built
// as that message.
WireAnswer AnswerBytes(const AnswerParts& parts, std::string body);

}  // namespace kindrel::rest
