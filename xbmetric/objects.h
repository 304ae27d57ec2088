// The monitored queues: their names resolved from the patterns by the queue
// manager's names inquiry, filtered by exclusions, and their labels.
//
// Every operation works on the current connection and the process-wide
// object tables (globals.h); the caller serialises all calls. Pattern lists
// are as patterns.h describes them.
#ifndef XBMETRIC_OBJECTS_H
#define XBMETRIC_OBJECTS_H

#include <string>
#include <string_view>
#include <vector>

#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbiresult.h"

namespace xbmetric {

// The names (trimmed, non-empty, in their order) that pass a pattern list
// with inclusions and exclusions ("!" first).
std::vector<std::string> FilterRegExp(std::string_view patterns,
                                      const std::vector<std::string>& names);
// Asks the queue manager for the names of the local queues matching each
// item of `patterns`. On error, the names found so far come with it.
zarvo::Result<std::vector<std::string>> inquireObjectsWithFilter(const std::string& patterns);
// How a discovery pass records the queues it resolves.
enum class QueuePass {
  // The first after a connect, into an empty table: every name found, even
  // when the inquiry failed part of the way.
  kFirst,
  // A rediscovery: only an inquiry that the queue manager answered for every
  // item marks the table's queues found or not (RediscoverAndSubscribe then
  // removes the others); after a failed one the table stays as it was.
  kAgain,
};
// Resolves `patterns` into queueObjects; fails when no name was found, and
// in a rediscovery whenever the inquiry failed. An item that names a queue
// which does not exist matches nothing.
zarvo::Error discoverQueues(const std::string& patterns, QueuePass pass = QueuePass::kFirst);

// The description label of an object of a kind: its cached description, or
// "-" when there is none.
std::string GetObjectDescription(const std::string& name, int kind);

}  // namespace xbmetric

#endif  // XBMETRIC_OBJECTS_H
