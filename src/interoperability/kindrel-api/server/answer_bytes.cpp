#include "interoperability/kindrel-api/server/answer_bytes.hpp"

namespace kindrel::rest {

std::string AnswerBytes(const boost::beast::http::response<boost::beast::http::string_body>& answer) {
  const unsigned version = answer.version();
  const unsigned code = answer.result_int();
  const auto reason = answer.reason();
  size_t size = 13 + reason.size() + 2 + 2 + answer.body().size();
  for (const auto& field : answer) size += field.name_string().size() + 2 + field.value().size() + 2;

  std::string bytes;
  bytes.reserve(size);
  const char start[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                        static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + code / 100),
                        static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10), ' '};
  bytes.append(start, sizeof start).append(reason).append("\r\n");
  for (const auto& field : answer) bytes.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
  bytes.append("\r\n").append(answer.body());
  return bytes;
}

}  // namespace kindrel::rest
