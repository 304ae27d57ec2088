// Fuzz target for xbqmsim's side of the wire: the input is what an
// application sends on one connection; a session of a fresh queue manager
// core reads it frame by frame and answers every request. The sanitizers
// check every read of a frame. Run it with scripts/fuzz.sh.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "scenario.h"
#include "session.h"
#include "xbmwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const xbqm::LoadedScenario scenario = xbqm::DefaultScenario("QM1");
  xbqm::QueueManagerCore core(scenario.qmgr, YAML::Node());
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  // The application: sends the input, then reads every reply until the
  // session ends.
  std::thread peer([&] {
    (void)xbwire::SendAll(sv[1], data, size, xbwire::NowMs() + 5000);
    ::shutdown(sv[1], SHUT_WR);
    uint8_t sink[4096];
    while (::read(sv[1], sink, sizeof sink) > 0) {
    }
  });
  xbqm::SessionLimits limits;
  limits.loginTimeoutMs = 2000;
  limits.frameTimeoutMs = 500;
  xbqm::Session(core, sv[0], false, "", limits, nullptr).Run();
  ::shutdown(sv[0], SHUT_RDWR);
  peer.join();
  ::close(sv[0]);
  ::close(sv[1]);
  return 0;
}
