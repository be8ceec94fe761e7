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
HttpAnswer HttpCall(const std::string& method, const std::string& url, const std::string& body = "",
                    const std::vector<std::string>& headers = {});

}  // namespace kindrel::e2e
