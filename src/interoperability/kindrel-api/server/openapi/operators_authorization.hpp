#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "interoperability/kindrel-api/server/openapi/http.hpp"

namespace kindrel::openapi {

// API key (exact text) to the name of the operator that owns it. Filled once at start-up.
using AuthorizedOperators = std::map<std::string, std::string>;

inline constexpr std::string_view kUnauthorizedMessage = "Unauthorized request. Check your operator / API Key.";

// True when "Authorization" is "Bearer <key>" (one blank), the key is in the table, and its operator is
// exactly the one the request names: the body's "operator", else its "user"."operator" (a JSON string,
// even empty), else the first "operator" query value when not empty. The body is read as the request
// decoder reads it (its first JSON value, member names in any letter case, the last one winning), so
// the operator checked is the operator stored. The body is read once and kept whole for the decoder. Writes no response and no log line.
bool CheckOperatorAuthorization(Request& request, const AuthorizedOperators& operators);

}  // namespace kindrel::openapi
