// Object name patterns: their syntax, the files they are read from, and how
// one item matches a name. Plain text work, with no connection and no
// client library: the configuration checks and reads its patterns here.
//
// A pattern list is a text of items separated by ","; each item is trimmed of
// blanks and empty items are ignored. An item is a name, a generic name (text
// followed by one "*" as its last character) or, for queues only, an exclusion
// ("!" first, then a name or a generic name).
//
// Every function here may be called from any thread.
#ifndef XBMETRIC_PATTERNS_H
#define XBMETRIC_PATTERNS_H

#include <string>
#include <string_view>
#include <vector>

#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbiresult.h"

namespace xbmetric {

// The text without leading and trailing blanks (space, tab, line ends,
// vertical tab, form feed), as items and object names are compared.
std::string_view trimBlanks(std::string_view s);
// The trimmed, non-empty items of a pattern list, in order.
std::vector<std::string> splitPatterns(std::string_view patterns);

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
// items. Only a regular file is read ("Error Opening file %s: not a regular
// file" for a FIFO, a device or a directory, found without blocking). A line
// of 64 KiB or more, and a file of more than 16 MiB, are read errors, and
// reading stops at that length: a file takes no more memory than the limit.
zarvo::Result<std::string> ReadPatterns(const std::string& fileName);

// Whether one pattern item (a name, or a generic name ending in "*")
// matches a name. Case-sensitive.
bool patternMatches(std::string_view item, std::string_view name);

}  // namespace xbmetric

#endif  // XBMETRIC_PATTERNS_H
