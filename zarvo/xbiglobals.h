// The binding's process-wide state, all in one place. Each item says what
// guards it; the binding's other files reach it only through these accessors.
#ifndef ZARVO_XBIGLOBALS_H
#define ZARVO_XBIGLOBALS_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zarvo {

struct cbInfo;

namespace globals {

// Character attribute selector -> length returned by an inquiry. Built with
// the built-in entries on first access; extended once under
// charAttrsExtended(); read-only afterwards.
std::unordered_map<int32_t, int32_t>& charAttrLengths();
std::once_flag& charAttrsExtended();

// The process environment variable XBS_NO_SYNC_SIGNAL_HANDLING, which the
// client library reads when it connects, must hold "true" then. The binding
// sets it while the process starts, before main and so before any thread.
// ensureNoSyncSignalHandling(), called before every connect, writes it again
// only when it no longer holds "true" (something else changed it), under a
// lock of its own: connects do not write the environment, which is unsafe
// while other threads read it, unless they must.
void ensureNoSyncSignalHandling();

// The end of the last message whose unknown structure the PCF decoder
// reported, so that it reports one per message; reset when a header is
// read. One per thread, so it needs no lock.
const uint8_t*& pcfTracedMessageEnd();
// Where the decoder reports (SetPCFDiagnostics); null for nowhere. Atomic:
// set by one thread, read by every decoding one.
std::atomic<void (*)(std::string_view line)>& pcfDiagnostics();

// The callback registry, keyed by makeKey. Guarded by callbackMapMutex().
std::unordered_map<std::string, cbInfo>& callbackMap();
std::mutex& callbackMapMutex();

}  // namespace globals

}  // namespace zarvo

#endif  // ZARVO_XBIGLOBALS_H
