// Reading a password from standard input.
#ifndef CONFIG_PASSWD_H
#define CONFIG_PASSWD_H

#include <string_view>

#include "zarvo/base/xbisecret.h"

namespace config {

// Writes `prompt` to standard output (without a line end) and reads one line
// from standard input: from a terminal with echo switched off (a line end is
// written afterwards), otherwise plainly, at most 64 KiB. Leading and
// trailing white space is removed. A line that cannot be read gives the
// empty text. The terminal's settings are restored before returning. The line
// is read into a Secret, so every buffer it passes through, and the result,
// are wiped when they are given back.
zarvo::Secret GetPasswordFromStdin(std::string_view prompt);

}  // namespace config

#endif  // CONFIG_PASSWD_H
