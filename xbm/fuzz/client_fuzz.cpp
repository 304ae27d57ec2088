// Fuzz target for the client library's side of the wire: the input is what
// a queue manager answers on one connection; the verbs of the library make
// their requests one after the other and read those answers. The caller's
// structures and buffers are exactly as large as the verbs are told, so the
// sanitizers see any write beyond them. Run it with scripts/fuzz.sh.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "xbm.h"
#include "xbmclient.h"
#include "xbmwire.h"

namespace {

XBMD NewMD() {
  XBMD md{};
  std::memcpy(md.StrucId, XBMD_STRUC_ID, 4);
  md.Version = XBMD_VERSION_2;
  md.Expiry = XBEI_UNLIMITED;
  return md;
}

XBOD NewOD() {
  XBOD od{};
  std::memcpy(od.StrucId, XBOD_STRUC_ID, 4);
  od.Version = XBOD_VERSION_4;
  od.ObjectType = XBOT_Q;
  std::memcpy(od.ObjectName, "APP.Q", 5);
  return od;
}

// Every verb that exchanges a request and a reply, once.
void Verbs(XBHCONN h) {
  XBLONG cc = 0, rc = 0;
  XBOD od = NewOD();
  XBHOBJ hobj = 0;
  XBOPEN(h, &od, XBOO_INPUT_SHARED | XBOO_OUTPUT | XBOO_INQUIRE, &hobj, &cc, &rc);
  XBMD md = NewMD();
  XBPMO pmo{};
  std::memcpy(pmo.StrucId, XBPMO_STRUC_ID, 4);
  pmo.Version = XBPMO_VERSION_3;
  char data[16] = "message";
  XBPUT(h, hobj, &md, &pmo, 7, data, &cc, &rc);
  XBOD od1 = NewOD();
  XBMD md1 = NewMD();
  XBPUT1(h, &od1, &md1, &pmo, 7, data, &cc, &rc);
  XBCMHO cmho{};
  std::memcpy(cmho.StrucId, XBCMHO_STRUC_ID, 4);
  XBHMSG hmsg = XBHM_NONE;
  XBCRTMH(h, &cmho, &hmsg, &cc, &rc);
  XBMD gmd = NewMD();
  XBGMO gmo{};
  std::memcpy(gmo.StrucId, XBGMO_STRUC_ID, 4);
  gmo.Version = XBGMO_VERSION_4;
  gmo.MsgHandle = hmsg;
  char buf[64];
  XBLONG len = 0;
  XBGET(h, hobj, &gmd, &gmo, sizeof buf, buf, &len, &cc, &rc);
  XBLONG sel[] = {XBIA_CURRENT_Q_DEPTH, XBIA_MAX_Q_DEPTH, XBCA_Q_NAME};
  XBLONG ints[2];
  char chars[48];
  XBINQ(h, hobj, 3, sel, 2, ints, sizeof chars, chars, &cc, &rc);
  XBSET(h, hobj, 1, sel, 1, ints, 0, nullptr, &cc, &rc);
  XBSD sd{};
  std::memcpy(sd.StrucId, XBSD_STRUC_ID, 4);
  sd.Version = XBSD_VERSION_1;
  sd.Options = XBSO_CREATE | XBSO_MANAGED;
  char topic[] = "a/b";
  sd.ObjectString.VSPtr = topic;
  sd.ObjectString.VSLength = 3;
  char resolved[16];
  sd.ResObjectString.VSPtr = resolved;
  sd.ResObjectString.VSBufSize = sizeof resolved;
  XBHOBJ subq = 0, hsub = 0;
  XBSUB(h, &sd, &subq, &hsub, &cc, &rc);
  XBSRO sro{};
  std::memcpy(sro.StrucId, XBSRO_STRUC_ID, 4);
  XBSUBRQ(h, hsub, XBSR_ACTION_PUBLICATION, &sro, &cc, &rc);
  XBBEGIN(h, nullptr, &cc, &rc);
  XBCMIT(h, &cc, &rc);
  XBBACK(h, &cc, &rc);
  XBCLOSE(h, &hobj, XBCO_NONE, &cc, &rc);
  XBSTS sts{};
  std::memcpy(sts.StrucId, XBSTS_STRUC_ID, 4);
  sts.Version = 1;
  XBSTAT(h, XBSTAT_TYPE_ASYNC_ERROR, &sts, &cc, &rc);
  XBDMHO dmho{};
  std::memcpy(dmho.StrucId, XBDMHO_STRUC_ID, 4);
  XBDLTMH(h, &hmsg, &dmho, &cc, &rc);
  XBDISC(&h, &cc, &rc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  // The queue manager: has answered everything already; reads the requests.
  std::thread qmgr([&] {
    (void)xbwire::SendAll(sv[1], data, size, xbwire::NowMs() + 5000);
    ::shutdown(sv[1], SHUT_WR);
    uint8_t sink[4096];
    while (::read(sv[1], sink, sizeof sink) > 0) {
    }
  });
  auto c = std::make_shared<xbclient::Conn>();
  c->fd = sv[0];
  c->qmgrName = "QM1";
  c->maxMsgLength = 4194304;
  {
    std::lock_guard<std::mutex> lk(xbclient::g_mu);
    c->hconn = xbclient::g_nextHconn++;
    xbclient::g_conns.emplace(c->hconn, c);
  }
  Verbs(c->hconn);
  {
    // A connection that XBDISC kept (its reply said it failed) goes too.
    std::lock_guard<std::mutex> lk(xbclient::g_mu);
    xbclient::g_conns.erase(c->hconn);
  }
  ::shutdown(sv[0], SHUT_RDWR);
  qmgr.join();
  if (c->fd >= 0) ::close(c->fd);
  ::close(sv[1]);
  return 0;
}
