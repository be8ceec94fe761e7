#include "interoperability/kindrel-api/server/answer_bytes.hpp"

#include <utility>

namespace kindrel::rest {

WireAnswer AnswerBytes(boost::beast::http::response<boost::beast::http::string_body> answer) {
  const unsigned version = answer.version();
  const unsigned code = answer.result_int();
  const auto reason = answer.reason();
  const bool joined = answer.body().size() <= WireAnswer::kJoinedBodyBytes;
  size_t size = 13 + reason.size() + 2 + 2 + (joined ? answer.body().size() : 0);
  for (const auto& field : answer) size += field.name_string().size() + 2 + field.value().size() + 2;

  WireAnswer wire;
  std::string& head = wire.head;
  head.reserve(size);
  const char start[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                        static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + code / 100),
                        static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10), ' '};
  head.append(start, sizeof start).append(reason).append("\r\n");
  for (const auto& field : answer) head.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
  head.append("\r\n");
  if (joined) head.append(answer.body());
  else wire.body = std::move(answer.body());
  return wire;
}

}  // namespace kindrel::rest
