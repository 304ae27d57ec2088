// Errors of the messaging interface and the symbolic names of its constants.
//
// The name tables are generated at build time from the constant definitions
// of the interface (xbmc.h); they are constant, so every function here may be
// called from any thread.
#ifndef ZARVO_XBISTR_H
#define ZARVO_XBISTR_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo {

// The outcome of one call of the messaging interface that did not complete
// with XBCC_OK.
struct XBReturn {
  int32_t XBCC = 0;  // completion code: XBCC_OK, XBCC_WARNING, XBCC_FAILED
  int32_t XBRC = 0;  // reason code, an XBRC_ value (or XBRCCF_ for commands)
  std::string verb;  // the interface function that produced it, e.g. "XBGET"

  // "XBGET: XBCC = XBCC_FAILED [2] XBRC = XBRC_NO_MSG_AVAILABLE [2033]"
  [[nodiscard]] std::string Error() const;
};

// "%s: XBCC = %s [%d] XBRC = %s [%d]" with the verb, the completion code's
// name and number, and the reason code's name (from the XBRC_ family only, so
// a command reason prints an empty name) and number.
std::string xbstrerror(std::string_view verb, int32_t compCode, int32_t reason);

// The symbolic name of `value` in a constant family: XBItoString("CHT", 7) is
// "XBCHT_SVRCONN". The family may be given as "CHT", "XBCHT" or "_CHT".
// RC, IA and CA also consult their command-format and monitoring tables.
// Returns an empty view for an unknown family or value. The view refers to
// static storage.
std::string_view XBItoString(std::string_view family, int32_t value);

}  // namespace zarvo

#endif  // ZARVO_XBISTR_H
