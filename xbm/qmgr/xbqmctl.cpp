// xbqmctl - the control command of a running simulated queue manager.
//
//   xbqmctl [--runtime-dir DIR] QMGR VERB [ARGS...]
//
// Prints the queue manager's answer and exits with its status (0 success,
// 1 the verb failed, 2 a usage error); 3 when the queue manager cannot be
// reached.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "xbmwire.h"

int main(int argc, char** argv) {
  std::string dir;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--runtime-dir") == 0) {
    dir = argv[i + 1];
    i += 2;
  }
  if (argc - i < 2) {
    std::fputs(
        "usage: xbqmctl [--runtime-dir DIR] QMGR VERB [ARGS...]   (VERB help lists the verbs)\n",
        stderr);
    return 2;
  }
  if (dir.empty()) dir = xbwire::RuntimeDir();
  std::string path = xbwire::ControlSocketPath(dir, argv[i]);
  ++i;
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "xbqmctl: socket path too long: %s\n", path.c_str());
    return 3;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "xbqmctl: cannot reach %s: %s\n", path.c_str(), std::strerror(errno));
    return 3;
  }
  xbwire::Writer w;
  w.Start(xbwire::Op::kControl);
  w.I32(argc - i);
  for (; i < argc; ++i) w.Str(argv[i]);
  const auto& frame = w.Finish();
  std::vector<uint8_t> body;
  // Generous: a verb may wait (get wait=...) or publish many statistics.
  int64_t deadline = xbwire::NowMs() + 660000;
  if (xbwire::SendAll(fd, frame.data(), frame.size(), deadline) != xbwire::IoResult::kOk ||
      xbwire::RecvFrame(fd, &body, xbwire::kMaxFrame, deadline) != xbwire::IoResult::kOk) {
    std::fprintf(stderr, "xbqmctl: no answer from %s\n", path.c_str());
    ::close(fd);
    return 3;
  }
  ::close(fd);
  uint16_t version = 0, op = 0;
  std::span<const uint8_t> fields;
  if (!xbwire::ParseHeader(body, &version, &op, &fields)) return 3;
  xbwire::Reader r(fields);
  int32_t status = r.I32();
  std::string out = r.Str();
  if (!r.ok()) return 3;
  std::fwrite(out.data(), 1, out.size(), status == 0 ? stdout : stderr);
  return status;
}
