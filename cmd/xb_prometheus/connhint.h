// Why a connection to the queue manager failed, in words that name the fix:
// the address tried and the likely cause, for the end of the message that
// reports the failure.
//
// A client address is looked at as the client library uses it: its host is
// resolved, and a TCP connection to its port is opened and closed at once.
#ifndef XB_PROMETHEUS_CONNHINT_H
#define XB_PROMETHEUS_CONNHINT_H

#include <functional>
#include <string>

#include "pkg/config/config.h"
#include "zarvo/base/xbierror.h"

namespace xbprom {

// How the addresses of a client connection are looked at.
struct AddressProbe {
  // Empty when `host` resolves, else why not (the resolver's words).
  std::function<std::string(const std::string& host)> resolve;
  // Empty when something accepts a TCP connection at `host` and `port`
  // within a few seconds, else why not (the system's words).
  std::function<std::string(const std::string& host, int port)> connect;
};
// The probe of the system's resolver and network.
AddressProbe systemProbe();

// ". Tried ADDRESS; likely cause: CAUSE" when `err` is a failed connect
// (XBCONNX) of the connection that `cf` describes; empty for any other error.
std::string explainConnectionFailure(const config::Config& cf, const zarvo::Error& err,
                                     const AddressProbe& probe);

}  // namespace xbprom

#endif  // XB_PROMETHEUS_CONNHINT_H
