#pragma once

// A plain HTTP/1.1 client for the REST tests: the request target is sent exactly as given.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kindrel::rest::testing {

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool keep_alive = false;
  std::string Header(const std::string& lower_name) const;
};

struct Call {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool with_body = false;  // send Content-Length even for an empty body
};

// One exchange on a fresh connection to 127.0.0.1:port.
Answer Send(int port, const Call& call);

// Several exchanges, one after the other, on one kept-alive connection.
std::vector<Answer> SendOnOneConnection(int port, const std::vector<Call>& calls);

// Sends raw bytes and reads the whole answer until the server closes the connection.
std::string SendRaw(int port, const std::string& bytes);

}  // namespace kindrel::rest::testing
