/*
 * Passes messages to the callbacks of one installed Logger table, whose atomic pointer is the
 * state shared by all threads. Warnings, info and debug lines go through one helper that drops
 * them without a callback, errors fall back to standard output, and trace lines first ask
 * tracing().
 */
#include "xbmetric/log.h"

#include <atomic>
#include <cstdio>

#include "zarvo/xbiPCF.h"

namespace xbmetric {

namespace {

// The installed table; never owned.
std::atomic<const Logger*> installed{nullptr};

void through(const LogFn Logger::*member, std::string_view format, zarvo::Args args) {
  // Loaded once, so the null check and the call use the same table even if SetLogger runs in
  // between.
  const Logger* l = installed.load(std::memory_order_acquire);
  if (l != nullptr && (l->*member)) (l->*member)(format, args);
}

// What the binding's PCF decoder cannot decode, at debug level.
void pcfDiagnostic(std::string_view line) {
  // The line is passed as an argument, not as the template, so a percent sign in it is printed as
  // it is.
  const zarvo::Arg a[] = {zarvo::Arg(line)};
  vlogDebug("%s", a);
}

}  // namespace

void SetLogger(const Logger* logger) {
  // The release store pairs with the acquire loads: a thread that sees the pointer also sees the
  // table as filled in before this call.
  installed.store(logger, std::memory_order_release);
  zarvo::SetPCFDiagnostics(logger != nullptr ? &pcfDiagnostic : nullptr);
}

const Logger* currentLogger() {
  return installed.load(std::memory_order_acquire);
}

void vlogError(std::string_view format, zarvo::Args args) {
  const Logger* l = currentLogger();
  if (l != nullptr && l->Error) {
    l->Error(format, args);
    return;
  }
  const std::string text = zarvo::VFormat(format, args);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void vlogWarn(std::string_view format, zarvo::Args args) {
  through(&Logger::Warn, format, args);
}
void vlogInfo(std::string_view format, zarvo::Args args) {
  through(&Logger::Info, format, args);
}
void vlogDebug(std::string_view format, zarvo::Args args) {
  through(&Logger::Debug, format, args);
}

bool tracing() {
  const Logger* l = currentLogger();
  // An empty TraceEnabled counts as yes.
  return l != nullptr && l->Trace && (!l->TraceEnabled || l->TraceEnabled());
}

void traceEntry(std::string_view function) {
  if (!tracing()) return;
  const zarvo::Arg a[] = {zarvo::Arg(function)};
  currentLogger()->Trace("> [%s]", a);
}

void traceExit(std::string_view function, int returnPoint) {
  if (!tracing()) return;
  const zarvo::Arg a[] = {zarvo::Arg(function), zarvo::Arg(returnPoint)};
  currentLogger()->Trace("< [%s] rp: %d", a);
}

void traceExitErr(std::string_view function, int returnPoint, const zarvo::Error& err) {
  if (err.ok()) {
    traceExitF(function, returnPoint, "Error: nil");
  } else {
    traceExitF(function, returnPoint, "Error: %v", err);
  }
}

}  // namespace xbmetric
