/*
 * Receives SIGHUP on a dedicated detached thread through sigwait, so the hook runs as ordinary
 * code that may lock, allocate and log, which an asynchronous signal handler could not safely do.
 */
#include "cmd/xb_prometheus/signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

#include "cmd/xb_prometheus/websecurity.h"
#include "pkg/config/log.h"

namespace xbprom {

void handleHangup(std::function<void()> hook) {
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  // sigwait needs the signal blocked, and the thread started below inherits this mask, so the
  // block has to come first.
  pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
  // Runs for the life of the process, which ends by exiting, never by
  // joining its threads.
  std::thread([hangup, hook = std::move(hook)] {
    pthread_setname_np(pthread_self(), "xb_signals");
    while (true) {
      int signal = 0;
      if (sigwait(&hangup, &signal) == 0 && signal == SIGHUP) hook();
    }
  }).detach();
}

void onHangup() {
  if (reloadProcessSecurity()) {
    config::logOperatorWarn(
        "Received SIGHUP: the endpoint's TLS and web configuration were read again; the other "
        "settings are read only when the exporter starts; restart it for them to take effect");
    return;
  }
  config::logOperatorWarn(
      "Received SIGHUP: the settings are read only when the exporter starts; restart it for "
      "changed settings to take effect");
}

}  // namespace xbprom
