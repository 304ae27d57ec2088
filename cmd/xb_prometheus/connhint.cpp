/*
 * Turns a failed XBCONNX into the end of an error message: the address that was tried and the
 * likely cause. explainConnectionFailure joins the texts of addressTried and likelyCause, which
 * work from the configuration and, for a client connection without an address of its own, from
 * XBSERVER and XBCCDT. likelyCause goes from the reasons that need no network to those that do; at
 * the end it splits the connection name and has addressCause examine each entry through the
 * AddressProbe. The probe is passed in by the caller, so the decisions can run without a network.
 * Nothing is kept between calls.
 */
#include "cmd/xb_prometheus/connhint.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xbmc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "zarvo/base/xbifmt.h"

namespace xbprom {

namespace {

// The port of an address that names none, as the client library takes it.
constexpr int kDefaultPort = 1414;
// How long a listener may take to accept the probe's connection.
constexpr int kConnectTimeoutMs = 3000;

// Removes spaces and tabs at both ends. The result is a view into the caller's text and lives no
// longer than that text.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool allDigits(std::string_view s) {
  // An empty text is no number, which makes "host()" malformed and keeps "host:" from counting as
  // host:port.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One entry of a connection name: "host(port)", or "host" for the default
// port.
struct Address {
  std::string text;  // as written
  std::string host;
  int port = kDefaultPort;
  bool hostColonPort = false;  // written "host:port", which the library reads as a host
  bool malformed = false;
};

// Takes one trimmed, non-empty entry. Without a parenthesis the whole entry is the host; with one,
// the parts are checked and a bad form is flagged in the result, for addressCause to report.
Address parseAddress(std::string_view entry) {
  Address a;
  a.text = entry;
  const size_t open = entry.find('(');
  if (open == std::string_view::npos) {
    a.host = entry;
    // One colon only: an IPv6 address has several.
    const size_t colon = entry.find(':');
    // "qm1:1414" is flagged. "::1" has a second colon, ":1414" has no host and "qm1:abc" no
    // number, so these stay plain host names.
    a.hostColonPort = colon != std::string_view::npos &&
                      entry.find(':', colon + 1) == std::string_view::npos && colon > 0 &&
                      allDigits(entry.substr(colon + 1));
    return a;
  }
  a.host = trimmed(entry.substr(0, open));
  const size_t close = entry.find(')', open);
  const std::string_view port = close == std::string_view::npos
                                    ? std::string_view()
                                    : entry.substr(open + 1, close - open - 1);
  // The closing parenthesis must be the last character: in "qm1(1414)x" it is at 8 while the last
  // index is 9. A missing one leaves port empty, which fails the digit check. At most five digits
  // pass, so atoi below cannot overflow.
  a.malformed = a.host.empty() || close != entry.size() - 1 || !allDigits(trimmed(port)) ||
                trimmed(port).size() > 5;
  if (!a.malformed) a.port = std::atoi(std::string(trimmed(port)).c_str());
  // Five digits still allow 99999, and 0 is all digits too, so the range is checked on the number.
  a.malformed = a.malformed || a.port < 1 || a.port > 65535;
  return a;
}

// Splits at commas and drops empty entries: "a, ,b" gives two addresses, and "" or "," gives none.
std::vector<Address> parseConnName(std::string_view connName) {
  std::vector<Address> out;
  while (true) {
    const size_t comma = connName.find(',');
    // Without a further comma the count is npos, and substr takes the rest of the text.
    const std::string_view entry = trimmed(connName.substr(0, comma));
    if (!entry.empty()) out.push_back(parseAddress(entry));
    if (comma == std::string_view::npos) break;
    connName.remove_prefix(comma + 1);
  }
  return out;
}

// What is wrong with one address of a client connection.
std::string addressCause(const Address& a, const std::string& qmgr, const AddressProbe& probe) {
  // The form is checked before the network is touched: probing a host:port entry as a host name
  // would report a resolver failure and hide the real mistake.
  if (a.hostColonPort) {
    const size_t colon = a.text.find(':');
    return zarvo::Format("%s is written host:port, which is read as a host name: write %s(%s)",
                         a.text, a.text.substr(0, colon), a.text.substr(colon + 1));
  }
  if (a.malformed) {
    return zarvo::Format("%s is not of the form host(port), as in qm1.example.com(1414)", a.text);
  }
  // Resolving comes first, so that a wrong host name is not reported as a missing listener.
  if (std::string why = probe.resolve(a.host); !why.empty()) {
    return zarvo::Format("the host %s cannot be resolved (%s)", a.host, why);
  }
  if (std::string why = probe.connect(a.host, a.port); !why.empty()) {
    return zarvo::Format(
        "nothing accepts connections at %s port %d (%s): is the queue manager's listener "
        "running there?",
        a.host, a.port, why);
  }
  // Reached when the host resolves and its port accepts, which leaves the queue manager's name and
  // the channel to look at.
  return zarvo::Format(
      "%s accepts connections, but not as the queue manager %s with this channel: check "
      "connection.queueManager (names are case-sensitive) and connection.channel",
      a.text, qmgr);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out.append("; ");
    out.append(p);
  }
  return out;
}

// A variable set to an empty value counts as not set. The pointer leads into the environment, so a
// later change of the variable can invalidate it.
const char* environment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// A table, a connection name or a channel makes the connection a client's even when ClientMode is
// false.
bool clientMode(const config::Config& cf) {
  const xbmetric::ConnectionConfig& cc = cf.CC;
  return cc.ClientMode || !cc.CcdtUrl.empty() || !cc.ConnName.empty() || !cc.Channel.empty();
}

// A client connection with no address of its own and none from the client
// library's environment.
bool noClientAddress(const config::Config& cf) {
  const xbmetric::ConnectionConfig& cc = cf.CC;
  // A channel alone already counts as given here; likelyCause answers that case further down with
  // a message of its own.
  return cc.CcdtUrl.empty() && cc.ConnName.empty() && cc.Channel.empty() &&
         environment("XBSERVER") == nullptr && environment("XBCCDT") == nullptr;
}

// The address of the connection as the library tries it.
std::string addressTried(const config::Config& cf) {
  const xbmetric::ConnectionConfig& cc = cf.CC;
  if (!clientMode(cf)) {
    return zarvo::Format("the queue manager %s on this machine (a connection by name)",
                         cf.QMgrName);
  }
  // The order decides which setting is named when several are present: the configured table, the
  // connection name and channel, then XBSERVER, then XBCCDT.
  if (!cc.CcdtUrl.empty()) return "the channel definition table " + cc.CcdtUrl;
  if (!cc.ConnName.empty() || !cc.Channel.empty()) {
    return zarvo::Format("the connection name %q with the channel %q", cc.ConnName, cc.Channel);
  }
  if (const char* server = environment("XBSERVER")) return zarvo::Format("XBSERVER=%s", server);
  if (const char* table = environment("XBCCDT")) {
    return zarvo::Format("the channel definition table %s (XBCCDT)", table);
  }
  return "no address";
}

std::string notAuthorized(const config::Config& cf) {
  const xbmetric::ConnectionConfig& cc = cf.CC;
  const std::string variable = config::envVarKey("connection", "password");
  // The user is looked at before the password, because a missing password means little without a
  // user. The messages name the variable and the user, not the password's value.
  if (cc.UserId.empty()) {
    return zarvo::Format(
        "the queue manager refused a connection without a user: set connection.user, and give "
        "its password in the environment variable %s",
        variable);
  }
  if (cc.Password.empty()) {
    return zarvo::Format(
        "no password was given for the user %s: give it in the environment variable %s (for the "
        "service, in its environment file in /etc/xb_prometheus)",
        cc.UserId, variable);
  }
  return zarvo::Format("the queue manager refused the user %s: check the user and its password",
                       cc.UserId);
}

// The order of the checks is part of the result: each one relies on the earlier ones having been
// ruled out.
std::string likelyCause(const config::Config& cf, int32_t reason, const AddressProbe& probe) {
  const xbmetric::ConnectionConfig& cc = cf.CC;
  if (reason == XBRC_NOT_AUTHORIZED) return notAuthorized(cf);
  // Comes before the name error: without an address, advice about the queue manager's name would
  // mislead.
  if (clientMode(cf) && noClientAddress(cf)) {
    return "a client connection needs an address: set connection.connName (host(port)) and "
           "connection.channel, or connection.ccdtUrl";
  }
  if (reason == XBRC_Q_MGR_NAME_ERROR) {
    return zarvo::Format(
        "no queue manager named %s answers there: check connection.queueManager (names are "
        "case-sensitive)",
        cf.QMgrName);
  }
  if (!clientMode(cf)) {
    return zarvo::Format(
        "no queue manager named %s runs on this machine: is it started, and is its name right "
        "(names are case-sensitive)? A queue manager on another machine is reached as a client "
        "(connection.clientConnection, connName and channel)",
        cf.QMgrName);
  }
  // With a missing address ruled out above, an empty connection name and channel mean that the
  // address came from XBSERVER or XBCCDT. Those and the table are not parsed here, so there is
  // nothing to probe.
  if (!cc.CcdtUrl.empty() || (cc.ConnName.empty() && cc.Channel.empty())) {
    return "the queue manager cannot be reached at the address of its channel definition: is "
           "it running, with its listener, and is the definition right?";
  }
  std::vector<std::string> causes;
  for (const Address& a : parseConnName(cc.ConnName)) {
    causes.push_back(addressCause(a, cf.QMgrName, probe));
  }
  // A channel without a connection name ends here, as does a connection name made up of commas and
  // blanks.
  if (causes.empty()) {
    return "the channel is given without an address: set connection.connName as host(port)";
  }
  return joined(causes);
}

// 0 when a TCP connection to `ai` is accepted within `timeoutMs`, else the
// errno value of why not. The connection is closed at once.
int connectWithin(const addrinfo& ai, int timeoutMs) {
  // Non-blocking, so that connect returns at once and poll can limit the wait.
  const int fd =
      ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return errno;
  int err = ::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0 ? 0 : errno;
  if (err == EINPROGRESS) {
    pollfd pfd{fd, POLLOUT, 0};
    socklen_t len = sizeof err;
    if (::poll(&pfd, 1, timeoutMs) != 1) {
      // This errno value is set by hand, since a poll that runs out of time sets none.
      err = ETIMEDOUT;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      err = errno;
    }
  }
  ::close(fd);
  return err;
}

}  // namespace

AddressProbe systemProbe() {
  AddressProbe p;
  p.resolve = [](const std::string& host) -> std::string {
    // The family stays unspecified, so both IPv4 and IPv6 addresses are found; the socket type
    // keeps an address from being listed once for each type.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (res != nullptr) ::freeaddrinfo(res);
    return rc == 0 ? std::string() : std::string(::gai_strerror(rc));
  };
  p.connect = [](const std::string& host, int port) -> std::string {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0) return ::gai_strerror(rc);
    // Starts as an error so that the loop is entered. It ends at the first address that accepts;
    // if none does, the error of the last one is reported. With the limit of 3000 ms for each
    // address, a host with two silent addresses takes about 6 seconds.
    int err = EADDRNOTAVAIL;
    for (addrinfo* ai = res; ai != nullptr && err != 0; ai = ai->ai_next) {
      err = connectWithin(*ai, kConnectTimeoutMs);
    }
    ::freeaddrinfo(res);
    return err == 0 ? std::string() : std::string(std::strerror(err));
  };
  return p;
}

std::string explainConnectionFailure(const config::Config& cf, const zarvo::Error& err,
                                     const AddressProbe& probe) {
  const zarvo::XBReturn* r = err.xbReturn();
  // An error without a queue manager's return, or from another call such as XBOPEN, gets no hint.
  if (r == nullptr || r->verb != "XBCONNX") return {};
  return zarvo::Format(". Tried %s; likely cause: %s", addressTried(cf),
                       likelyCause(cf, r->XBRC, probe));
}

}  // namespace xbprom
