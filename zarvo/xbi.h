// The verbs of the messaging interface as operations on handle records:
// XBQueueManager (one connection) and XBObject (one open queue, queue manager
// object, topic or subscription) here, XBMessageHandle (a message's
// properties) in xbiXBMH.h.
//
// Each verb builds the client library's structures afresh from the caller's
// records, calls exactly one library function, copies every output back into
// the caller's records (whatever the outcome) and releases what it allocated.
// A completion code other than XBCC_OK, a warning included, is returned as an
// Error carrying the XBReturn of the call. A verb that makes a record (Connx,
// Open, Sub, CrtMH) or measures a message (Get) returns a Result that holds
// it in every outcome, with that error: what the library left in it. No verb
// retries, waits, logs or throws.
//
// The records are small values that callers copy freely; a copy refers to the
// same library handle. One connection is used by one thread at a time, its
// callbacks apart (they run on the library's threads). The verbs take no
// locks but the callback registry's (xbicb.h), and never hold it while they
// call the library.
#ifndef ZARVO_XBI_H
#define ZARVO_XBI_H

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "xbm.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbiresult.h"
#include "zarvo/xbiXBBO.h"
#include "zarvo/xbiXBCBD.h"
#include "zarvo/xbiXBCMHO.h"
#include "zarvo/xbiXBCNO.h"
#include "zarvo/xbiXBCTLO.h"
#include "zarvo/xbiXBGMO.h"
#include "zarvo/xbiXBMD.h"
#include "zarvo/xbiXBMH.h"
#include "zarvo/xbiXBOD.h"
#include "zarvo/xbiXBPMO.h"
#include "zarvo/xbiXBSD.h"
#include "zarvo/xbiXBSRO.h"
#include "zarvo/xbiXBSTS.h"

namespace zarvo {

struct XBQueueManager;

// The value of one inquired attribute: an integer attribute, a character
// attribute, or the names of XBCA_NAMES.
using XBAttrValue = std::variant<int32_t, std::string, std::vector<std::string>>;
using XBAttrMap = std::unordered_map<int32_t, XBAttrValue>;
// The integer attribute `selector` of an inquiry; 0 when it was not returned
// or is not an integer.
int32_t AttrInt(const XBAttrMap& attrs, int32_t selector);

// The value of one attribute to set: an integer or a text.
using XBSetValue = std::variant<int32_t, int64_t, std::string>;
using XBSetMap = std::map<int32_t, XBSetValue>;

struct XBObject {
  int32_t hObj = 0;                // set by the library
  XBQueueManager* qMgr = nullptr;  // not owned; must outlive the object's use
  // After Open the name the library returned (for a model queue the dynamic
  // queue created, for a topic the topic string); for a subscription
  // ObjectName "[" ObjectString "]".
  std::string Name;

  // On success removes the callback registered for this object.
  Error Close(int32_t closeOptions);
  // The library's generated MsgId is in `md` afterwards.
  Error Put(XBMD& md, XBPMO& pmo, std::span<const uint8_t> buffer);
  // Offers the whole of `buffer`. Returns the message's length, also on
  // failure: after XBRC_TRUNCATED_MSG_FAILED the length of the message that
  // did not fit.
  Result<int32_t> Get(XBMD& md, XBGMO& gmo, std::span<uint8_t> buffer);
  // Offers the capacity of `buffer` and leaves it holding the smaller of its
  // capacity and the returned length.
  Result<int32_t> GetSlice(XBMD& md, XBGMO& gmo, std::vector<uint8_t>& buffer);
  // Integer attributes (selectors 1 to 2000) and character attributes (2001
  // to 4000, trimmed texts). XBCA_INITIAL_KEY and XBCA_SSL_KEY_REPO_PASSWORD
  // come back as "********" when set; XBCA_NAMES only together with XBIA_NAME_COUNT. No map
  // unless the call completed with XBCC_OK (a warning gives none either).
  Result<XBAttrMap> Inq(const std::vector<int32_t>& selectors);
  Result<XBAttrMap> InqMap(const std::vector<int32_t>& selectors);
  // Sets attributes, in the map's order: integers (1 to 2000; a 64-bit
  // value is cut to its low 32 bits, a text gives 0) and texts (2001 to
  // 4000, NUL-padded or cut to the attribute's length). An empty map
  // (XBRC_SELECTOR_COUNT_ERROR) and a character attribute whose value is
  // not a text (XBRC_CHAR_ATTRS_ERROR) are refused, the library not called.
  Error Set(const XBSetMap& values);
  // Asks for the retained publications of this subscription; sro.NumPubs
  // says how many were sent.
  Error Subrq(XBSRO& sro, int32_t action);

  // Registers (XBOP_REGISTER) a consumer of this object's messages, got
  // with `md` and `gmo`; deregisters it (XBOP_DEREGISTER), or suspends or
  // resumes it. A registration is in the callback registry before the
  // library is asked, so that nothing it delivers at once is lost, and
  // stays there only when the library registered it. A registration needs
  // a function: without one it is refused with XBRC_CALLBACK_ROUTINE_ERROR,
  // the library not called. Neither the registry nor the library is locked
  // while the consumer runs: it may deregister itself or close its object.
  Error CB(int32_t operation, const XBCBD& cbd, XBMD& md, XBGMO& gmo);
};

struct XBQueueManager {
  int32_t hConn = 0;  // set by the library
  std::string Name;   // as passed to Connx

  // Unless the library reports XBRC_HCONN_ERROR, removes every callback
  // registered on this connection.
  Error Disc();
  // XBOO_FAIL_IF_QUIESCING is added to `openOptions`; `od` holds the
  // library's outputs afterwards.
  Result<XBObject> Open(XBOD& od, int32_t openOptions);
  // Subscribes with `qObject` as the destination (the library may replace
  // its handle). The subscription object is returned also on failure.
  Result<XBObject> Sub(XBSD& sd, XBObject& qObject);
  // Opens the object of `od`, puts one message and closes it again.
  Error Put1(XBOD& od, XBMD& md, XBPMO& pmo, std::span<const uint8_t> buffer);

  // Units of work.
  Error Begin(XBBO& bo);
  Error Cmit();
  Error Back();

  // The status of the connection's asynchronous activity (`type`
  // XBSTAT_TYPE_ASYNC_ERROR) or of its reconnection. The object string and
  // the subscription name are always given output buffers: they come back
  // as the library wrote them.
  Error Stat(int32_t type, XBSTS& sts);

  // A new message handle of this connection (its handle as the library left
  // it, 0, on failure).
  Result<XBMessageHandle> CrtMH(XBCMHO& cmho);

  // As XBObject::CB, for the event handler of the connection (object
  // handle 0): its registration holds a nameless object of this connection.
  Error CB(int32_t operation, const XBCBD& cbd);
  // Starts, stops, suspends or resumes the asynchronous consumption of the
  // connection. First hands ctlo.ConnectionArea to every registration of
  // the connection, for their callbacks' contexts.
  Error Ctl(int32_t operation, const XBCTLO& ctlo);
};

// Connects to the named queue manager. With `cno`, XBCNO_HANDLE_SHARE_NO_BLOCK
// is added to its Options unless a handle-sharing option is set; without,
// version 1 options with XBCNO_HANDLE_SHARE_NO_BLOCK are used. First makes
// sure that XBS_NO_SYNC_SIGNAL_HANDLING holds "true" in the environment,
// writing it only when it does not (see globals). The record's hConn is
// whatever the library set, also on failure.
Result<XBQueueManager> Connx(std::string_view qMgrName, XBCNO* cno);

// The checks made before a library call, reported with the caller's verb and
// XBCC_FAILED: checkMD the lengths of the descriptor's byte fields and of
// PutDate and PutTime (the last failing check decides the reason), checkGMO
// the length of MsgToken, checkSD those of AlternateSecurityId and
// PubAccountingToken.
Error checkMD(const XBMD& md, std::string_view verb);
Error checkGMO(const XBGMO& gmo, std::string_view verb);
Error checkSD(const XBSD& sd, std::string_view verb);

// Shared by the verbs.
namespace internal {

// The error of a call that completed with `compCode`: none for XBCC_OK.
Error callResult(XBLONG compCode, XBLONG reason, const char* verb);
// A call that the binding refuses without calling the library: XBCC_FAILED
// with `reason`.
Error refused(XBLONG reason, std::string_view verb);
// The connection handle of a record that may have no connection
// (XBHC_UNUSABLE_HCONN_VALUE then).
XBHCONN connectionOf(const XBQueueManager* qMgr);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBI_H
