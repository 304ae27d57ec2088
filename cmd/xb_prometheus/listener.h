// The listening socket, the accept loop and the network threads of the HTTP
// server.
//
// openListener listens on the first endpoint of the address that the machine
// supports. acceptConnections then accepts one connection at a time, admits
// each to a slot of the server's connection slots (slots.h), closing the
// connection that makes room for it, and starts it (httpconnection.h); it
// logs the start and end of each period at the connection limit, retries
// temporary failures of accept (such as running out of file descriptors)
// after a pause, and ends the process through the fatal log level on any
// other failure.
#ifndef XB_PROMETHEUS_LISTENER_H
#define XB_PROMETHEUS_LISTENER_H

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string_view>

#include "cmd/xb_prometheus/httpconnection.h"
#include "cmd/xb_prometheus/server.h"
#include "zarvo/base/xbierror.h"

namespace xbprom {

// Opens `acceptor` on `address` (parseListenAddress): when the host is
// empty, every interface (an IPv6 socket that also takes IPv4, else IPv4),
// else the host's addresses, its IPv4 ones first. Where the machine has no
// IPv6, or an address is not on this machine, the next one is tried; any
// other failure, such as an address in use, is final.
[[nodiscard]] zarvo::Error openListener(boost::asio::io_context& ioc, const ListenAddress& address,
                                        boost::asio::ip::tcp::acceptor& acceptor);

// Accepts the connections of `acceptor` for `core`, plain or TLS, and runs
// the event loop of `ioc` on `threads` threads, this one among them; a
// thread that cannot be started is logged, and fewer serve. `address` is the
// listen address as it is logged. Returns only if the event loop runs dry,
// which the pending accept prevents.
void acceptConnections(boost::asio::io_context& ioc, boost::asio::ip::tcp::acceptor& acceptor,
                       ServerCore& core, bool tls, std::string_view address, int threads);

}  // namespace xbprom

#endif  // XB_PROMETHEUS_LISTENER_H
