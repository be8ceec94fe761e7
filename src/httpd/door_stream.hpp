#pragma once

// The byte stream of one connection: plain TCP, or TLS over it when the server has a certificate.
// Sessions read and write it as any Beast stream. The socket runs on the connection's own strand,
// named by its concrete type, so that no operation goes through a type-erased executor.

#include <optional>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

namespace kindrel::httpd {

using DoorStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
using DoorSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, DoorStrand>;

class DoorStream {
 public:
  using executor_type = DoorStrand;

  // TLS when `tls` is not null; the context must outlive the stream.
  DoorStream(DoorSocket socket, boost::asio::ssl::context* tls) {
    if (tls != nullptr) secured_.emplace(std::move(socket), *tls);
    else plain_.emplace(std::move(socket));
  }

  executor_type get_executor() { return socket().get_executor(); }
  DoorSocket& socket() { return secured_ ? secured_->next_layer() : *plain_; }

  // The TLS handshake as the server; done at once on a plain stream.
  template <class Handler>
  void async_handshake(Handler&& handler) {
    if (secured_)
      return secured_->async_handshake(boost::asio::ssl::stream_base::server, std::forward<Handler>(handler));
    boost::asio::dispatch(get_executor(),
                          [h = std::forward<Handler>(handler)]() mutable { h(boost::beast::error_code{}); });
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
  std::optional<DoorSocket> plain_;
  std::optional<boost::beast::ssl_stream<DoorSocket>> secured_;
};

}  // namespace kindrel::httpd
