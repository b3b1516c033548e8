/*
 * Creates listening and accepted TCP sockets by direct system calls that set close-on-exec and
 * non-blocking as the descriptor is made, then hands it to Asio. Until assign succeeds this code
 * owns the descriptor and closes it on failure; afterwards the Asio object does.
 */
#include "runtime/cloexec_sockets.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tolvek::runtime {

namespace asio = boost::asio;
using asio::ip::tcp;

boost::system::error_code open_cloexec(tcp::acceptor& acceptor, const tcp& protocol) {
  // The listener must be non-blocking: a connection can vanish between the wait and accept4, which
  // must then return EAGAIN instead of blocking the thread.
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol.protocol());
  if (fd < 0) return {errno, boost::system::system_category()};
  boost::system::error_code error;
  acceptor.assign(protocol, fd, error);
  if (error) ::close(fd);
  return error;
}

asio::awaitable<std::pair<boost::system::error_code, tcp::socket>> accept_cloexec(tcp::acceptor& acceptor) {
  tcp::socket socket(acceptor.get_executor());
  for (;;) {
    auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (waited) co_return std::pair{waited, std::move(socket)};
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Another waiter took it, or the peer gave up before we got to it: wait for the next one.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
        continue;
      co_return std::pair{boost::system::error_code(errno, boost::system::system_category()), std::move(socket)};
    }
    boost::system::error_code error;
    // An accepted socket shares the listener's address family, so the local endpoint supplies the
    // protocol, v4 or v6, for assign.
    const tcp::endpoint local = acceptor.local_endpoint(error);
    if (!error) socket.assign(local.protocol(), fd, error);
    if (error) ::close(fd);
    co_return std::pair{error, std::move(socket)};
  }
}

}  // namespace tolvek::runtime
