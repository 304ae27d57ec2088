// The signals the exporter handles itself.
//
// SIGHUP asks a daemon to read its settings again. The exporter reads the
// TLS and web configuration of its endpoint again (websecurity.h); the other
// settings only at start, so the hook says that a restart is needed for
// them.
#ifndef XB_PROMETHEUS_SIGNALS_H
#define XB_PROMETHEUS_SIGNALS_H

#include <functional>

namespace xbprom {

// Blocks SIGHUP in the calling thread and starts a thread that waits for it
// and calls `onHangup` each time it comes, one call after the other. Call it
// before any other thread starts, so that every thread inherits the blocked
// signal and none of them is ended by it.
void handleHangup(std::function<void()> onHangup);

// What the exporter does on SIGHUP: reads the endpoint's TLS and web
// configuration again, and says that other changed settings need a restart.
void onHangup();

}  // namespace xbprom

#endif  // XB_PROMETHEUS_SIGNALS_H
