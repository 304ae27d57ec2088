// xbmccdt.h - client channel definitions: the XBSERVER form
// "CHANNEL/TCP/host(port)", the channel definition table (a JSON file) and
// connection name lists "host(port),host(port)".
//
// The table's format:
//   {"channels": [{"name": "APP.SVRCONN", "queueManager": "QM1",
//                  "connectionName": "127.0.0.1(1414),backup(1414)"}]}
#ifndef XBM_CLIENT_XBMCCDT_H
#define XBM_CLIENT_XBMCCDT_H

#include <string>
#include <vector>

namespace xbccdt {

struct Endpoint {
  std::string host;
  int port = 1414;
};

struct Channel {
  std::string name;
  std::string queueManager;
  std::vector<Endpoint> endpoints;
};

// Splits "host(port),host(port)"; a missing port is 1414. False when an
// entry is malformed (empty host, port outside 1..65535, junk after ")").
bool ParseConnectionNames(const std::string& text, std::vector<Endpoint>* out);

// Parses "CHANNEL/TCP/host(port)". False when it has not that form.
bool ParseServerVariable(const std::string& text, Channel* out);

// Reads the table from the JSON text. Returns an error text, empty on success.
std::string ParseTable(const std::string& json, std::vector<Channel>* out);

// The path of a table location: "file://PATH", "file:PATH" or a plain path.
std::string TablePath(const std::string& location);

}  // namespace xbccdt

#endif  // XBM_CLIENT_XBMCCDT_H
