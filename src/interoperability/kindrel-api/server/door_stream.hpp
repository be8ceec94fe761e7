#pragma once

// The byte stream of one REST connection: plain TCP, or TLS over it when the door has a certificate.
// Sessions read and write it as any Beast stream; deadlines and the socket are the TCP layer's.

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

namespace kindrel::rest {

class DoorStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  // TLS when `tls` is not null; the context must outlive the stream.
  DoorStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls) {
    if (tls != nullptr) secured_.emplace(std::move(socket), *tls);
    else plain_.emplace(std::move(socket));
  }

  executor_type get_executor() { return tcp().get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return tcp().socket(); }
  void expires_after(std::chrono::milliseconds after) { tcp().expires_after(after); }
  void expires_never() { tcp().expires_never(); }

  // The TLS handshake as the server; done at once on a plain stream.
  template <class Handler>
  void async_handshake(Handler&& handler) {
    if (secured_) return secured_->async_handshake(boost::asio::ssl::stream_base::server, std::forward<Handler>(handler));
    boost::asio::dispatch(get_executor(), [h = std::forward<Handler>(handler)]() mutable { h(boost::beast::error_code{}); });
  }

  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    if (secured_) return secured_->async_read_some(buffers, std::forward<Handler>(handler));
    plain_->async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    if (secured_) return secured_->async_write_some(buffers, std::forward<Handler>(handler));
    plain_->async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  boost::beast::tcp_stream& tcp() { return secured_ ? boost::beast::get_lowest_layer(*secured_) : *plain_; }

  std::optional<boost::beast::tcp_stream> plain_;
  std::optional<boost::beast::ssl_stream<boost::beast::tcp_stream>> secured_;
};

}  // namespace kindrel::rest
