// Connects the collection library's current connection to a running
// simulated queue manager the way the status collectors need it: the
// queue manager object open for inquiry, the command queue for output and a
// dynamic status reply queue for input, with the platform and the resolved
// name read from the queue manager. Tests use it until they can run the
// library's own connection set-up.
//
// Not thread-safe: one test thread drives the library.
#ifndef XBMETRIC_TESTING_STATUSCONN_H
#define XBMETRIC_TESTING_STATUSCONN_H

#include <string>

namespace xbmetric::testing {

// Makes a fresh default connection to the queue manager `name` (reached by
// local connections of this process) with replies awaited up to
// `waitSeconds`. Returns "" or what failed.
std::string connectForStatus(const std::string& name, int waitSeconds = 3);
// Closes the queues and disconnects the default connection.
void disconnectStatus();

}  // namespace xbmetric::testing

#endif  // XBMETRIC_TESTING_STATUSCONN_H
