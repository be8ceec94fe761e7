#pragma once

// The request and response as the API's handlers see them: those of the HTTP server.

#include "httpd/message.hpp"

namespace kindrel::openapi {

using httpd::Header;
using httpd::ParseQueryFirstValues;
using httpd::PathEscape;
using httpd::PathUnescape;
using httpd::QueryUnescape;
using httpd::Request;
using httpd::ResponseWriter;
using httpd::SplitTarget;

}  // namespace kindrel::openapi
