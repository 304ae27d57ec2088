// Discovery of the monitored objects: the discovery request and the checks
// and readers of object name patterns.
//
// A pattern list is a text of items separated by ","; each item is trimmed of
// blanks and empty items are ignored. An item is a name, a generic name (text
// followed by one "*" as its last character) or, for queues only, an exclusion
// ("!" first, then a name or a generic name).
#ifndef XBMETRIC_DISCOVER_H
#define XBMETRIC_DISCOVER_H

#include <string>
#include <string_view>

#include "zarvo/xbierror.h"
#include "zarvo/xbifmt.h"

namespace xbmetric {

// What DiscoverAndSubscribe and RediscoverAndSubscribe are asked to find.
struct DiscoverySettings {
  std::string MetaPrefix;  // replaces the start of the monitoring topics; empty for the standard
  std::string QueueList;   // queue patterns
  bool CheckQueueList = false;            // resolve the patterns against the queue manager
  std::string QueueSubscriptionSelector;  // upper case
};

inline void describeFields(zarvo::FieldWriter& w, const DiscoverySettings& d) {
  w.field("MetaPrefix", d.MetaPrefix)
      .field("QueueList", d.QueueList)
      .field("CheckQueueList", d.CheckQueueList)
      .field("QueueSubscriptionSelector", d.QueueSubscriptionSelector);
}

// Checks the syntax of a pattern list: at most one "*", as the last character
// of an item, and, when `allowExclusions`, at most one "!", as its first
// character. The first bad item is named in the error.
zarvo::Error verifyObjectPatterns(std::string_view patterns, bool allowExclusions);
// Queue patterns (exclusions allowed) and the other kinds' (not examined).
zarvo::Error VerifyQueuePatterns(std::string_view patterns);
zarvo::Error VerifyPatterns(std::string_view patterns);

// Reads a file of patterns, one a line, into one pattern list: the lines are
// joined with "," as they stand (a carriage return before the line feed is
// dropped); empty lines at the start leave no trace, later ones give empty
// items. A line of 64 KiB or more is a read error, and reading stops at that
// length, so a line that never ends (a file such as /dev/zero) takes no more
// memory than the limit. On error `*patterns` holds what was read before it.
zarvo::Error ReadPatterns(const std::string& fileName, std::string* patterns);

}  // namespace xbmetric

#endif  // XBMETRIC_DISCOVER_H
