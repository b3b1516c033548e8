#pragma once
// TCP listeners whose descriptors are close-on-exec from the moment they exist. Asio opens and
// accepts sockets without the flag, so a process that another thread starts meanwhile (the web
// view's helper processes, say) would inherit them and keep the port held after we close it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <utility>

namespace tolvek::runtime {

// Opens the acceptor for `protocol` with a close-on-exec, non-blocking socket.
boost::system::error_code open_cloexec(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp& protocol);

// The next connection, as a close-on-exec socket on the acceptor's executor. Cancelling the
// acceptor (or closing it) ends the wait with operation_aborted.
boost::asio::awaitable<std::pair<boost::system::error_code, boost::asio::ip::tcp::socket>> accept_cloexec(
    boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace tolvek::runtime
