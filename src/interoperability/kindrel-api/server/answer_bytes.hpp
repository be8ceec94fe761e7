#pragma once

// An answer of the REST door as the bytes that go on the wire, in one buffer: the status line, the
// fields in the order they were set, the blank line and the body, exactly as Beast's serializer
// writes a message with a Content-Length. One buffer goes out in one write, where the serializer
// walks a chain of small buffers for every answer.

#include <string>

#include <boost/beast/http.hpp>

namespace kindrel::rest {

// The wire form of `answer`. Precondition: the answer is not chunked.
std::string AnswerBytes(const boost::beast::http::response<boost::beast::http::string_body>& answer);

}  // namespace kindrel::rest
