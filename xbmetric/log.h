// The collection library's logging and tracing hooks.
//
// The application installs one Logger table before it connects; until then
// (and for every callback left empty) tracing and the debug, info and warning
// reports are silent, and logError writes to standard output instead.
//
// SetLogger may be called from any thread; the table must stay live for the
// rest of the process (the library keeps a pointer to it and never frees it).
// The callbacks are called on the thread that reports, so they must be safe to
// call from every thread that uses the library.
#ifndef XBMETRIC_LOG_H
#define XBMETRIC_LOG_H

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "zarvo/xbierror.h"
#include "zarvo/xbifmt.h"

namespace xbmetric {

// One callback per level; each takes a message template and its arguments.
using LogFn = std::function<void(std::string_view format, zarvo::Args args)>;

struct Logger {
  LogFn Trace;
  LogFn Debug;
  LogFn Info;
  LogFn Warn;
  LogFn Error;
  LogFn Fatal;
  LogFn Panic;
};

// Installs `logger` (null removes it), also for the binding's PCF decoder,
// whose reports of structures it cannot decode go to the Debug callback.
// "*logger" must remain live while it is installed.
void SetLogger(const Logger* logger);
const Logger* currentLogger();

// Reports through the Error callback; without one, writes the formatted text
// to standard output (no line end is added).
void vlogError(std::string_view format, zarvo::Args args);
template <typename... T>
void logError(std::string_view format, const T&... args) {
  const std::array<zarvo::Arg, sizeof...(T)> a{zarvo::Arg(args)...};
  vlogError(format, a);
}

// Report through the callback of their level, or not at all.
void vlogWarn(std::string_view format, zarvo::Args args);
void vlogInfo(std::string_view format, zarvo::Args args);
void vlogDebug(std::string_view format, zarvo::Args args);
template <typename... T>
void logWarn(std::string_view format, const T&... args) {
  const std::array<zarvo::Arg, sizeof...(T)> a{zarvo::Arg(args)...};
  vlogWarn(format, a);
}
template <typename... T>
void logInfo(std::string_view format, const T&... args) {
  const std::array<zarvo::Arg, sizeof...(T)> a{zarvo::Arg(args)...};
  vlogInfo(format, a);
}
template <typename... T>
void logDebug(std::string_view format, const T&... args) {
  const std::array<zarvo::Arg, sizeof...(T)> a{zarvo::Arg(args)...};
  vlogDebug(format, a);
}

// Tracing through the Trace callback: "> [function]" on entry and
// "< [function] rp: N" on exit, N being 0 for the normal exit and a distinct
// small number for each early one. The F forms append the caller's template
// and arguments. Nothing is formatted when no Trace callback is installed.
bool tracing();
void traceEntry(std::string_view function);
void traceExit(std::string_view function, int returnPoint);
// "Error: nil" without an error, else "Error: " and its text.
void traceExitErr(std::string_view function, int returnPoint, const zarvo::Error& err);

// One more trace line inside an operation: the template and its arguments.
template <typename... T>
void traceF(std::string_view format, const T&... args) {
  if (!tracing()) return;
  const std::array<zarvo::Arg, sizeof...(T)> a{zarvo::Arg(args)...};
  currentLogger()->Trace(format, a);
}

template <typename... T>
void traceEntryF(std::string_view function, std::string_view format, const T&... args) {
  if (!tracing()) return;
  const std::string tmpl = std::string("> [%s] : ").append(format);
  const std::array<zarvo::Arg, sizeof...(T) + 1> a{zarvo::Arg(function), zarvo::Arg(args)...};
  currentLogger()->Trace(tmpl, a);
}
template <typename... T>
void traceExitF(std::string_view function, int returnPoint, std::string_view format,
                const T&... args) {
  if (!tracing()) return;
  const std::string tmpl = std::string("< [%s] rp: %d ").append(format);
  const std::array<zarvo::Arg, sizeof...(T) + 2> a{zarvo::Arg(function), zarvo::Arg(returnPoint),
                                                   zarvo::Arg(args)...};
  currentLogger()->Trace(tmpl, a);
}

}  // namespace xbmetric

#endif  // XBMETRIC_LOG_H
