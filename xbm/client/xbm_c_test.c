/* The C interface compiles as C and links against libxbm_r: a connection to
 * a queue manager that does not run fails with XBRC_Q_MGR_NOT_AVAILABLE,
 * and calls on an unknown connection handle with XBRC_HCONN_ERROR. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xbm.h"

int main(void) {
  XBHCONN hconn = 0;
  XBLONG cc = -1, rc = -1;
  XBCNO cno;
  memset(&cno, 0, sizeof cno);
  memcpy(cno.StrucId, XBCNO_STRUC_ID, 4);
  cno.Version = XBCNO_VERSION_1;
  cno.Options = XBCNO_HANDLE_SHARE_BLOCK;
  setenv("XBM_RUNTIME_DIR", "/nonexistent/xbm-c-test", 1);
  XBCONNX("NO.SUCH.QMGR", &cno, &hconn, &cc, &rc);
  if (cc != XBCC_FAILED || rc != XBRC_Q_MGR_NOT_AVAILABLE || hconn != XBHC_UNUSABLE_HCONN) {
    fprintf(stderr, "connect: cc %d rc %d hconn %d\n", (int)cc, (int)rc, (int)hconn);
    return 1;
  }
  XBCMIT(12345, &cc, &rc);
  if (cc != XBCC_FAILED || rc != XBRC_HCONN_ERROR) {
    fprintf(stderr, "commit: cc %d rc %d\n", (int)cc, (int)rc);
    return 1;
  }
  puts("c interface ok");
  return 0;
}
