/*
 * Builds a live session by hand inside the library's default connection and takes it down again.
 * The session record is the state that the two public functions share: connecting fills in its
 * handles and flags one step at a time, and disconnecting reads them back. Connecting stops at the
 * first error and returns it as text, so an empty result means that every handle is in place.
 */
#include "xbmetric/testing/statusconn.h"

#include <variant>

#include "xbmetric/globals.h"
#include "zarvo/xbi.h"

namespace xbmetric::testing {

namespace {

std::string failure(const std::string& what, const zarvo::Error& err) {
  return what + ": " + err.text();
}

std::pair<zarvo::XBObject, zarvo::Error> open(sessionInfo& si, int32_t type,
                                              const std::string& name, int32_t options) {
  zarvo::XBOD od = zarvo::NewXBOD();
  od.ObjectType = type;
  od.ObjectName = name;
  return si.qMgr.Open(od, options);
}

}  // namespace

std::string connectForStatus(const std::string& name, int waitSeconds) {
  initConnection("");
  connectionInfo& ci = currentConnection();
  sessionInfo& si = ci.si;
  auto [qm, err] = zarvo::Connx(name, nullptr);
  if (err.failed()) return failure("connect", err);
  si.qMgr = qm;
  // Set before the later steps, so that disconnectStatus still ends the connection when one of
  // them fails.
  si.qmgrConnected = true;
  ci.waitInterval = waitSeconds;

  auto [qmObj, qerr] = open(si, XBOT_Q_MGR, "", XBOO_INQUIRE);
  if (qerr.failed()) return failure("open the queue manager", qerr);
  si.qMgrObject = qmObj;
  auto [attrs, ierr] = si.qMgrObject.Inq(
      {XBIA_PLATFORM, XBIA_COMMAND_LEVEL, XBCA_Q_MGR_NAME, XBCA_COMMAND_INPUT_Q_NAME});
  if (ierr.failed()) return failure("inquire the queue manager", ierr);
  si.platform = std::get<int32_t>(attrs.at(XBIA_PLATFORM));
  si.commandLevel = std::get<int32_t>(attrs.at(XBIA_COMMAND_LEVEL));
  si.resolvedQMgrName = std::get<std::string>(attrs.at(XBCA_Q_MGR_NAME));

  // The queue's name comes from the inquiry above, so the queue manager object must be open and
  // read first.
  auto [cmdQ, cerr] =
      open(si, XBOT_Q, std::get<std::string>(attrs.at(XBCA_COMMAND_INPUT_Q_NAME)), XBOO_OUTPUT);
  if (cerr.failed()) return failure("open the command queue", cerr);
  si.cmdQObj = cmdQ;
  auto [replyQ, rerr] = open(si, XBOT_Q, "SYSTEM.DEFAULT.MODEL.QUEUE", XBOO_INPUT_EXCLUSIVE);
  if (rerr.failed()) return failure("open the status reply queue", rerr);
  si.statusReplyQObj = replyQ;
  si.queuesOpened = true;
  return "";
}

void disconnectStatus() {
  connectionInfo* ci = findCurrentConnection();
  if (ci == nullptr || !ci->si.qmgrConnected) return;
  (void)ci->si.statusReplyQObj.Close(0);
  (void)ci->si.cmdQObj.Close(0);
  (void)ci->si.qMgrObject.Close(0);
  (void)ci->si.qMgr.Disc();
  // Makes a second call return at the check above.
  ci->si.qmgrConnected = false;
}

}  // namespace xbmetric::testing
