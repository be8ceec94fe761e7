/*
 * Turns request faults and service errors into message texts and into the HTTP answer that carries
 * them.
 */
#include "interoperability/kindrel-api/server/openapi/error.hpp"

#include "interoperability/kindrel-api/server/openapi/helpers.hpp"

namespace kindrel::openapi {

std::string RequiredError::message() const {
  // Splits the format around its placeholder, and the +2 below skips "%s". A Field of "id" gives
  // "required field 'id' is zero value."
  constexpr size_t at = kRequiredErrorFormat.find("%s");
  std::string text(kRequiredErrorFormat.substr(0, at));
  text += Field;
  text += kRequiredErrorFormat.substr(at + 2);
  return text;
}

std::string Message(const HandlerError& error) {
  return std::visit([](const auto& e) -> std::string { return e.message(); }, error);
}

void DefaultErrorHandler(ResponseWriter& w, const Request&, const HandlerError& error, const ImplResponse* result) {
  // Stays 500 only for a service error that comes without a result.
  int status = 500;
  if (std::holds_alternative<ParsingError>(error)) status = 400;
  else if (std::holds_alternative<RequiredError>(error)) status = 422;
  else if (result != nullptr) status = result->Code;
  // a body the service placed in its result is not written: the message is the answer
  (void)EncodeJSONResponse(TextBody(Message(error)), status, w);
}

}  // namespace kindrel::openapi
