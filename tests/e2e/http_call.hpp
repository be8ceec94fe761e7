#pragma once

#include <string>
#include <vector>

namespace kindrel::e2e {

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string headers;  // the header lines as received
};

// One HTTP exchange; status 0 when nothing answered.
// `ca_file`, for an https URL, is the certificate the server's must be (or be signed by).
HttpAnswer HttpCall(const std::string& method, const std::string& url, const std::string& body = "",
                    const std::vector<std::string>& headers = {}, const std::string& ca_file = "");

}  // namespace kindrel::e2e
