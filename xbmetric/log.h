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

#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbifmt.h"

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
  // Whether trace lines are wanted now (the application's level); empty:
  // whenever Trace is set. Asked before anything of a trace line is made.
  std::function<bool()> TraceEnabled;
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
// and arguments. Nothing is formatted unless a Trace callback is installed
// and its TraceEnabled says yes. An operation traces through a TraceScope
// (below), which cannot miss an exit.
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

// Traces "> [function]" (with the F constructor "> [function] : " and the
// caller's template) now, and "< [function] rp: N" when the scope ends, on
// every way out; N is the return point set last with exitAt, 0 unless set.
// exit() and exitF() write the exit line at once, with the error or the
// caller's template, and the scope writes none after them: call one of them
// as the last thing before returning. exit() takes the error by value, so
// that the line never refers to a local that is gone.
//
// `function` must outlive the scope (a literal).
class TraceScope {
 public:
  explicit TraceScope(std::string_view function) : function_(function) { traceEntry(function_); }
  template <typename... T>
  TraceScope(std::string_view function, std::string_view format, const T&... args)
      : function_(function) {
    traceEntryF(function_, format, args...);
  }
  ~TraceScope() {
    if (!done_) traceExit(function_, rp_);
  }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

  TraceScope& exitAt(int returnPoint) {
    rp_ = returnPoint;
    return *this;
  }
  // "< [function] rp: N Error: nil", or "Error: " and the error's text.
  zarvo::Error exit(zarvo::Error err) {
    traceExitErr(function_, rp_, err);
    done_ = true;
    return err;
  }
  // "< [function] rp: N " and the template.
  template <typename... T>
  void exitF(std::string_view format, const T&... args) {
    traceExitF(function_, rp_, format, args...);
    done_ = true;
  }

 private:
  std::string_view function_;
  int rp_ = 0;
  bool done_ = false;
};

}  // namespace xbmetric

#endif  // XBMETRIC_LOG_H
