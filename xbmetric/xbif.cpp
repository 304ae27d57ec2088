/*
 * Opens and closes connections to a queue manager and offers the calls that the collectors build
 * on: getting messages, subscribing, and cleaning texts and values. Setting up a connection runs
 * in a fixed order: register a connectionInfo, make it current, connect, learn the queue manager's
 * platform and level, then open the queues whose names depend on them. Later calls find this state
 * through the current connection. EndConnection undoes the steps in reverse, guided by flags set
 * along the way. Messages are read into one shared buffer, so a result lasts only until the next
 * get.
 */
#include "xbmetric/xbif.h"

#include <string.h>
#include <xbmc.h>

#include <map>
#include <memory>

#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

namespace {

// In milliseconds: a get that waits gives up after 30 seconds.
constexpr int32_t kWaitMillis = 30000;

// The return carried by a connection error that no call produced.
zarvo::XBReturn fallbackReturn() {
  return zarvo::XBReturn{XBCC_WARNING, XBRC_ENVIRONMENT_ERROR, ""};
}

// Keeps the completion and reason codes of the cause under a new text, so callers can still test
// the reason. A cause that no call produced has no return to copy, hence the fallback.
zarvo::Error metricError(std::string text, const zarvo::Error& cause) {
  return zarvo::Error::Metric(std::move(text),
                              cause.xbReturn() != nullptr ? *cause.xbReturn() : fallbackReturn());
}

}  // namespace

// A CCDT URL wins over a connection name and channel: with both given, cd stays empty and only the
// URL is used. Either one turns ClientMode on in the caller's own config, which is why it is not
// const. With neither, ClientMode is taken as given, and a client connection then relies on
// external configuration.
zarvo::XBCNO connectOptions(ConnectionConfig& config) {
  zarvo::XBCNO cno = zarvo::NewXBCNO();
  cno.Version = XBCNO_VERSION_1;
  cno.Options = 0;
  std::optional<zarvo::XBCD> cd;
  if (!config.CcdtUrl.empty()) {
    config.ClientMode = true;
  } else if (!config.ConnName.empty() || !config.Channel.empty()) {
    config.ClientMode = true;
    cd = zarvo::NewXBCD();
    cd->ChannelName = config.Channel;
    cd->ConnectionName = config.ConnName;
  }
  if (config.ClientMode) {
    cno.Options = XBCNO_CLIENT_BINDING |
                  (config.SingleConnect ? XBCNO_RECONNECT_DISABLED : XBCNO_RECONNECT_Q_MGR);
    if (!config.CcdtUrl.empty()) {
      logInfo("Trying to connect as client using CCDT: %s", config.CcdtUrl);
      cno.CCDTUrl = config.CcdtUrl;
    } else if (cd) {
      logInfo("Trying to connect as client using ConnName: %s, Channel: %s", config.ConnName,
              config.Channel);
      cno.ClientConn = cd;
    } else {
      logInfo("Trying to connect as client with external configuration");
    }
  }
  // Added after the client branch, because that branch assigns Options and would wipe out a flag
  // set earlier. It applies to local connections as well.
  cno.Options |= XBCNO_HANDLE_SHARE_BLOCK;
  // Without a user id no security parameters are sent at all, even if a password is configured.
  if (!config.UserId.empty()) {
    zarvo::XBCSP csp = zarvo::NewXBCSP();
    csp.UserId = config.UserId;
    if (!config.Password.empty()) csp.Password = config.Password;
    cno.SecurityParms = std::move(csp);
  }
  return cno;
}

namespace {

zarvo::Result<zarvo::XBObject> openQueue(sessionInfo& si, const std::string& name,
                                         int32_t options) {
  zarvo::XBOD od = zarvo::NewXBOD();
  od.ObjectType = XBOT_Q;
  od.ObjectName = name;
  return si.qMgr.Open(od, options);
}

// Opens the queue manager object, learns its facts and settles whether
// publications are used.
zarvo::Error learnQueueManager(connectionInfo& ci, const ConnectionConfig& config) {
  sessionInfo& si = ci.si;
  zarvo::XBOD od = zarvo::NewXBOD();
  od.ObjectType = XBOT_Q_MGR;
  od.ObjectName = "";
  zarvo::Result<zarvo::XBObject> opened = si.qMgr.Open(od, XBOO_INQUIRE | XBOO_FAIL_IF_QUIESCING);
  si.qMgrObject = opened.value();
  // failed() is true for a warning as well, as the extra compCode test in initConnectionKey shows,
  // so a mere warning ends the setup here and in openQueues.
  if (opened.failed()) return metricError("Cannot open queue manager object", opened.error());

  const zarvo::Result<zarvo::XBAttrMap> inquired =
      si.qMgrObject.Inq({XBCA_Q_MGR_NAME, XBIA_COMMAND_LEVEL, XBIA_PERFORMANCE_EVENT,
                         XBIA_MAX_HANDLES, XBIA_PLATFORM});
  if (inquired.failed()) return zarvo::Error::Metric("", fallbackReturn());
  const zarvo::XBAttrMap& attrs = inquired.value();
  // The name is taken only if the reply holds it as a string; otherwise resolvedQMgrName stays as
  // it was.
  if (const auto it = attrs.find(XBCA_Q_MGR_NAME); it != attrs.end()) {
    if (const auto* name = std::get_if<std::string>(&it->second)) si.resolvedQMgrName = *name;
  }
  si.commandLevel = zarvo::AttrInt(attrs, XBIA_COMMAND_LEVEL);
  si.maxHandles = zarvo::AttrInt(attrs, XBIA_MAX_HANDLES);
  si.platform = zarvo::AttrInt(attrs, XBIA_PLATFORM);

  // On this platform publications are off whatever the configuration says, and queue statistics
  // may come from RESET QSTATS instead. That needs performance events, so a request for it while
  // they are disabled is an error.
  if (si.platform == XBPL_VANTOR) {
    ci.usePublications = false;
    ci.useResetQStats = config.UseResetQStats;
    if (ci.useResetQStats && zarvo::AttrInt(attrs, XBIA_PERFORMANCE_EVENT) == XBEVR_DISABLED) {
      return zarvo::Error::Metric(
          "Requested use of RESET QSTATS but queue manager has PERFMEV(DISABLED)",
          fallbackReturn());
    }
  } else if (!config.UsePublications) {
    ci.usePublications = false;
  } else if (si.commandLevel >= 900 || si.platform == XBPL_APPLIANCE) {
    ci.usePublications = true;
  } else {
    // Reached only when publications are wanted. Level 900 passes the test above, level 899 ends
    // here, and an appliance passes at any level. The return is a failure here, whereas the
    // fallback return is a warning.
    return zarvo::Error::Metric(
        "Unsupported system: Queue manager must be at least V9.0 for full monitoring. Disable "
        "the usePublications attribute for limited capability.",
        zarvo::XBReturn{XBCC_FAILED, XBRC_ENVIRONMENT_ERROR, ""});
  }
  return {};
}

// Opens the command queue and the two reply queues, emptying the reply
// queues.
zarvo::Error openQueues(connectionInfo& ci, const std::string& replyQ, const std::string& replyQ2) {
  // Needs the platform, so learnQueueManager must have run: the command queue has a different name
  // on each side of this test.
  sessionInfo& si = ci.si;
  const std::string command =
      si.platform == XBPL_VANTOR ? "SYSTEM.COMMAND.INPUT" : "SYSTEM.ADMIN.COMMAND.QUEUE";
  zarvo::Result<zarvo::XBObject> cmdQ =
      openQueue(si, command, XBOO_OUTPUT | XBOO_FAIL_IF_QUIESCING);
  si.cmdQObj = cmdQ.value();
  if (cmdQ.failed()) return metricError("Cannot open queue " + command, cmdQ.error());

  zarvo::Result<zarvo::XBObject> reply =
      openQueue(si, replyQ, XBOO_INPUT_EXCLUSIVE | XBOO_INQUIRE | XBOO_FAIL_IF_QUIESCING);
  si.replyQObj = reply.value();
  si.replyQBaseName = replyQ;
  if (reply.failed()) return metricError("Cannot open queue " + replyQ, reply.error());
  // Set before the status queue is opened, so that EndConnection closes the queues already open
  // even if that last open fails.
  si.queuesOpened = true;
  clearQ(si.replyQObj);

  si.replyQ2BaseName = replyQ2;
  // Without a second name the status replies use the first one, while replyQ2BaseName keeps the
  // empty text as given.
  const std::string& statusName = replyQ2.empty() ? replyQ : replyQ2;
  zarvo::Result<zarvo::XBObject> status =
      openQueue(si, statusName, XBOO_INPUT_EXCLUSIVE | XBOO_FAIL_IF_QUIESCING);
  si.statusReplyQObj = status.value();
  if (status.failed()) return metricError("Cannot open queue " + statusName, status.error());
  clearQ(si.statusReplyQObj);
  return {};
}

// The record the Debug line of a failed resume prints.
struct HandleView {
  const zarvo::XBObject& o;
};
void describeFields(zarvo::FieldWriter& w, const HandleView& v) {
  w.field("hObj", v.o.hObj).field("Name", v.o.Name);
}

zarvo::XBSD subscriptionDescriptor(const std::string& topic, int32_t options) {
  zarvo::XBSD sd = zarvo::NewXBSD();
  sd.Options = options;
  sd.ObjectString = topic;
  return sd;
}

// A durable subscription is made, or found again, by its name.
constexpr int32_t kDurableOptions = XBSO_CREATE | XBSO_RESUME | XBSO_DURABLE;

}  // namespace

// The name of a subscription's handle, which the descriptor does not keep.
struct SubscriptionHandleView {
  const XBTopicDescriptor& d;
};
void describeFields(zarvo::FieldWriter& w, const SubscriptionHandleView& v) {
  // The name is rebuilt from the topic because subscribeWithOptions empties the handle's own:
  // topic a/b prints as [a/b].
  w.field("hObj", v.d.hObj.hObj).field("Name", "[" + v.d.topic + "]");
}

void describeFields(zarvo::FieldWriter& w, const XBTopicDescriptor& d) {
  w.field("hObj", SubscriptionHandleView{d})
      .field("topic", d.topic)
      .field("durable", d.durable)
      .field("managed", d.managed);
}

// An entry already under the key is replaced and its connectionInfo destroyed, so references to
// the old one must not be kept. The current connection key is not changed.
void initConnection(const std::string& key) {
  globals().connectionRegistry[std::string(registryKey(key))] = std::make_unique<connectionInfo>();
}

zarvo::Error initConnectionKey(const std::string& key, const std::string& qmgrName,
                               const std::string& replyQ, const std::string& replyQ2,
                               ConnectionConfig& config) {
  TraceScope trace("initConnectionKey", "QMgrName %s", qmgrName);
  initConnection(key);
  // Must come before currentConnection() is called, so that the call finds the entry just made and
  // not that of an earlier key.
  globals().currentConnectionKey = key;
  connectionInfo& ci = currentConnection();
  ci.tzOffsetSecs = config.TZOffsetSecs;
  ci.showInactiveChannels = config.ShowInactiveChannels;
  ci.hideSvrConnJobname = config.HideSvrConnJobname;
  ci.hideAMQPClientId = config.HideAMQPClientId;
  ci.durableSubPrefix = config.DurableSubPrefix;

  zarvo::XBCNO cno = connectOptions(config);
  logDebug("Connecting to queue manager %s", qmgrName);
  zarvo::Result<zarvo::XBQueueManager> connected = zarvo::Connx(qmgrName, &cno);
  // Only Connx needs this copy of the password, so it goes before any of the returns below.
  if (cno.SecurityParms) cno.SecurityParms->Password.clear();  // wipes its bytes
  ci.si.qMgr = connected.value();
  const zarvo::Error& connErr = connected.error();
  // A warning (such as already connected) leaves a usable connection: the
  // sequence goes on and the warning is the result unless something fails.
  if (connErr.failed() && connErr.compCode() != XBCC_WARNING) {
    return trace.exitAt(1).exit(
        metricError("Cannot connect to queue manager " + qmgrName, connErr));
  }
  // Set as soon as the connection exists, so that EndConnection disconnects even when a later step
  // of the setup fails.
  ci.si.qmgrConnected = true;
  ci.useStatus = config.UseStatus;
  ci.waitInterval = config.WaitInterval;

  // The order matters: openQueues reads the platform that learnQueueManager stores.
  zarvo::Error err = learnQueueManager(ci, config);
  if (err.ok()) err = openQueues(ci, replyQ, replyQ2);
  if (err.failed()) {
    return trace.exitAt(1).exit(std::move(err));
  }
  // Removes durable subscriptions left under this prefix before new ones are made. It needs the
  // command and status reply queues open and usePublications settled, so it cannot move up.
  if (!ci.durableSubPrefix.empty() && ci.usePublications) {
    clearDurableSubscriptions(ci.durableSubPrefix, ci.si.cmdQObj, ci.si.statusReplyQObj);
  }
  trace.exitF("initConnectionKey: Queue manager resolved info - %+v", ci);
  // The connect warning is reported only now, with everything set up. A caller must therefore look
  // at the completion code: a warning comes with a connection that works.
  if (connErr.failed()) return metricError("Cannot connect to queue manager " + qmgrName, connErr);
  return {};
}

zarvo::Error InitConnection(const std::string& qmgrName, const std::string& replyQ,
                            const std::string& replyQ2, ConnectionConfig& config) {
  return initConnectionKey("", qmgrName, replyQ, replyQ2, config);
}

void EndConnection() {
  TraceScope trace("EndConnection");
  connectionInfo* ci = findCurrentConnection();
  if (ci == nullptr) {
    trace.exitAt(1);
    return;
  }
  // Subscriptions go first, because unsubscribe may have to resume a durable one through the queue
  // manager and the reply queue. Then the objects are closed and the connection dropped. The
  // return codes are ignored, so one failed close does not keep the rest from being closed.
  sessionInfo& si = ci->si;
  if (si.subsOpened) {
    for (auto& [classId, cl] : currentMetrics().Classes) {
      for (auto& [typeId, ty] : cl.Types) {
        for (auto& [key, sub] : ty.subHobj) sub.unsubscribe();
      }
    }
  }
  if (si.queuesOpened) {
    for (zarvo::XBObject* o : {&si.cmdQObj, &si.replyQObj, &si.statusReplyQObj, &si.qMgrObject}) {
      (void)o->Close(XBCO_NONE);
    }
  }
  if (si.qmgrConnected) (void)si.qMgr.Disc();
}

void SetLocale(const std::string& locale) {
  globals().descriptionLocale = locale;
}

int32_t GetPlatform() {
  // Uses the lookup that may return null, so these getters can be called without a connection and
  // then give 0.
  const connectionInfo* ci = findCurrentConnection();
  return ci != nullptr ? ci->si.platform : 0;
}

int32_t GetCommandLevel() {
  const connectionInfo* ci = findCurrentConnection();
  return ci != nullptr ? ci->si.commandLevel : 0;
}

int GetProcessPublicationCount() {
  const connectionInfo* ci = findCurrentConnection();
  return ci != nullptr ? ci->publicationCount : 0;
}

// The default connection's metrics live in the globals, those of another key in its registry
// entry, which is made here if it is absent. A later initConnection for such a key replaces the
// entry, so do not hold the reference across one.
AllMetrics& GetPublishedMetrics(const std::string& key) {
  const std::string_view k = registryKey(key);
  if (k == kDefaultConnectionKey) return globals().metrics;
  auto& slot = globals().connectionRegistry[std::string(k)];
  if (!slot) slot = std::make_unique<connectionInfo>();
  return slot->publishedMetrics;
}

// The returned span views the shared buffer, and the next call overwrites it: copy what must last
// longer.
zarvo::Result<std::span<const uint8_t>> getMessageWithHObj(bool wait, zarvo::XBObject& object) {
  std::vector<uint8_t>& buf = globals().sharedGetBuffer;
  // The descriptor and options are reused between calls, so they are reset first; otherwise fields
  // filled by the previous get would carry over into this one.
  zarvo::XBMD& md = zarvo::ResetXBMD(globals().sharedGetMD);
  zarvo::XBGMO& gmo = zarvo::ResetXBGMO(globals().sharedGetGMO);
  gmo.Options = XBGMO_NO_SYNCPOINT | XBGMO_FAIL_IF_QUIESCING | XBGMO_CONVERT;
  gmo.MatchOptions = XBMO_NONE;
  if (wait) {
    gmo.Options |= XBGMO_WAIT;
    gmo.WaitInterval = kWaitMillis;
  }
  zarvo::Result<int32_t> got = object.Get(md, gmo, buf);
  // Only a failure drops the data. With a warning the caller gets both the bytes and the error.
  if (got.error().compCode() == XBCC_FAILED) return std::move(got).error();
  // The length reported may exceed the buffer or be negative. With a buffer of 100 bytes, 250
  // gives a span of 100 and -1 an empty one.
  const size_t n = std::min(buf.size(), static_cast<size_t>(std::max(got.value(), 0)));
  return {std::span<const uint8_t>(buf.data(), n), std::move(got).error()};
}

zarvo::Result<std::span<const uint8_t>> getMessage(bool wait) {
  TraceScope trace("getMessage");
  auto result = getMessageWithHObj(wait, currentConnection().si.replyQObj);
  (void)trace.exit(result.error());
  return result;
}

// The prefix MON and topic a/b give MON_a/b. clearDurableSubscriptions searches for the prefix
// followed by "_*", so the separator must be the same in both.
std::string durableSubName(const std::string& prefix, const std::string& topic) {
  return prefix + "_" + topic;
}

// Subscribes to one topic, delivering to queueObject or to a managed destination. A durable
// subscription also gets a name, by which a later run resumes it instead of failing on a
// duplicate, and its handle is closed again at once.
zarvo::Result<XBTopicDescriptor> subscribeWithOptions(const std::string& topic,
                                                      zarvo::XBObject& queueObject, bool managed,
                                                      bool durable) {
  TraceScope trace("subscribeWithOptions", "Topic: %s", topic);
  connectionInfo& ci = currentConnection();
  zarvo::XBSD sd = subscriptionDescriptor(topic, durable ? kDurableOptions : XBSO_CREATE);
  if (durable) sd.SubName = durableSubName(ci.durableSubPrefix, topic);
  sd.Options |= XBSO_FAIL_IF_QUIESCING;
  if (managed) sd.Options |= XBSO_MANAGED;

  zarvo::Result<zarvo::XBObject> sub = ci.si.qMgr.Sub(sd, queueObject);
  if (const zarvo::Error& err = sub.error(); err.failed()) {
    // Stays empty for other reasons, which leaves only the error itself in the message.
    std::string_view advice;
    if (err.hasReason(XBRC_HANDLE_NOT_AVAILABLE)) {
      advice = "You may need to increase the MAXHANDS attribute on the queue manager.";
    } else if (err.hasReason(XBRC_INVALID_DESTINATION)) {
      advice =
          "You cannot use durable subcriptions with temporary dynamic (model) reply queues. "
          "Configure system with predefined reply queues";
    }
    return trace.exitAt(1).exit(zarvo::Error::Message(
        zarvo::Format("Error subscribing to topic '%s': %v %s", topic, err, advice)));
  }
  XBTopicDescriptor d;
  d.hObj = std::move(sub).value();
  // The handle's name is "[" topic "]"; thousands of subscriptions need not
  // keep it twice.
  std::string().swap(d.hObj.Name);
  d.topic = topic;
  d.durable = durable;
  d.managed = managed;
  if (durable) {
    // The subscription stays and delivers; it needs no open handle.
    (void)d.hObj.Close(XBCO_NONE);
    // This value is the mark by which unsubscribe knows that it must resume the subscription
    // before it can remove it.
    d.hObj.hObj = XBHO_UNUSABLE_HOBJ;
  }
  return d;
}

void XBTopicDescriptor::unsubscribe() {
  TraceScope trace("unsubscribe", "Removing subscription for %+v ", *this);
  // With an open handle, closing it with the remove option is enough. The rest of the function is
  // for a durable subscription whose handle was closed after subscribing.
  if (!durable || hObj.hObj != XBHO_UNUSABLE_HOBJ) {
    (void)trace.exitAt(1).exit(hObj.Close(XBCO_REMOVE_SUB));
    return;
  }
  connectionInfo& ci = currentConnection();
  zarvo::XBSD sd = subscriptionDescriptor(topic, kDurableOptions | XBSO_FAIL_IF_QUIESCING);
  // The name is rebuilt from the connection's prefix, so the prefix must not change between
  // subscribing and unsubscribing.
  sd.SubName = durableSubName(ci.durableSubPrefix, topic);
  // A copy, because Sub takes the object by non-const reference and the connection's reply queue
  // must stay as it is.
  zarvo::XBObject destination = ci.si.replyQObj;
  zarvo::Result<zarvo::XBObject> resumed = ci.si.qMgr.Sub(sd, destination);
  zarvo::Error err = resumed.error();
  if (err.failed()) {
    logDebug("Resub failed for %s with %v %+v", topic, err, HandleView{resumed.value()});
  } else {
    // Resuming only served to get a handle; closing it with this option is what deletes the
    // subscription. The result of the close replaces that of the resume in the trace.
    err = resumed.value().Close(XBCO_REMOVE_SUB);
  }
  (void)trace.exit(std::move(err));
}

std::pair<std::string, std::string> parseInqSubData(const zarvo::XBCFH* header,
                                                    std::span<const uint8_t> parameters) {
  TraceScope trace("parseInqSubData");
  std::string name, id;
  // Both texts come back empty for a missing header, a reply without parameters or a failed one,
  // and the caller skips an empty name.
  if (header == nullptr || header->ParameterCount == 0) {
    trace.exitAt(1);
    return {name, id};
  }
  if (header->CompCode != XBCC_FAILED) {
    size_t offset = 0;
    while (offset < parameters.size()) {
      auto [p, used] = zarvo::ReadPCFParameter(parameters.subspan(offset));
      offset += used;
      if (p.Parameter == XBCACF_SUB_NAME) name = trimToNull(firstString(p));
      if (p.Parameter == XBBACF_SUB_ID) id = trimToNull(firstString(p));
    }
  }
  trace.exitF("SubName: %s SubId:%s ", name, id);
  return {name, id};
}

// Works in two rounds over one reply queue: first an inquiry gathers the names of the durable
// subscriptions under the prefix, then each is deleted by its own command. It gives up at the
// first command that cannot be put and reports nothing to the caller.
void clearDurableSubscriptions(const std::string& prefix, zarvo::XBObject& commandQueue,
                               zarvo::XBObject& statusReplyQueue) {
  TraceScope trace("clearDurableSubscriptions");
  clearQ(statusReplyQueue);
  StatusCommandHeaders inquire = statusSetCommandHeaders();
  inquire.cfh.Command = XBCMD_INQUIRE_SUBSCRIPTION;
  inquire.add(pcfString(XBCACF_SUB_NAME, prefix + "_*"));
  inquire.add(pcfInt(XBIACF_DURABLE_SUBSCRIPTION, XBSUB_DURABLE_YES));
  if (commandQueue.Put(inquire.md, inquire.pmo, inquire.message()).failed()) {
    trace.exitAt(1);
    return;
  }
  // The names are gathered in full before the first delete, because the loop below clears the same
  // reply queue and would throw away inquiry replies not yet read.
  std::map<std::string, std::string> found;  // name -> id
  (void)statusReadReplies({XBCMD_INQUIRE_SUBSCRIPTION, inquire.md.MsgId},
                          [&](const zarvo::XBCFH& h, std::span<const uint8_t> data) {
                            auto [name, id] = parseInqSubData(&h, data);
                            if (!name.empty()) found.emplace(std::move(name), std::move(id));
                          });
  for (const auto& [name, id] : found) {
    logDebug("About to delete subscription %s", name);
    clearQ(statusReplyQueue);
    StatusCommandHeaders del = statusSetCommandHeaders();
    del.cfh.Command = XBCMD_DELETE_SUBSCRIPTION;
    del.add(pcfString(XBCACF_SUB_NAME, name));
    if (commandQueue.Put(del.md, del.pmo, del.message()).failed()) {
      trace.exitAt(2);
      return;
    }
    (void)statusReadReplies({XBCMD_DELETE_SUBSCRIPTION, del.md.MsgId},
                            [](const zarvo::XBCFH&, std::span<const uint8_t>) {});
  }
}

std::string trimToNull(std::string_view text) {
  return zarvo::trimToNull(text);
}

std::string printableStringUTF8(std::string_view text) {
  size_t at = 0;
  // A first pass without allocation looks for a byte that starts no valid sequence, which has
  // length 0. Text that is valid to the end is returned unchanged, replacement characters
  // included.
  while (at < text.size() && zarvo::utf8SequenceLength(text.substr(at)) > 0) {
    at += zarvo::utf8SequenceLength(text.substr(at));
  }
  if (at == text.size()) return std::string(text);
  // Every byte that does not start a valid sequence, and every replacement
  // character, becomes a dot.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  at = 0;
  while (at < text.size()) {
    const size_t n = zarvo::utf8SequenceLength(text.substr(at));
    if (n == 0 || text.substr(at, n) == kReplacement) {
      out.push_back('.');
      // An invalid byte is skipped alone, so decoding picks up again at the next one: a, 0xFF, b
      // becomes "a.b". A replacement character is skipped whole, so its three bytes give one dot.
      at += n == 0 ? 1 : n;
    } else {
      out.append(text.substr(at, n));
      at += n;
    }
  }
  return out;
}

// Converts a raw value to the unit it is served in, counting negative values as 0. A percentage of
// 2550 gives 25.5, 3 megabytes give 3145728 bytes and 1500000 microseconds give 1.5 seconds. The
// arithmetic is in double, so large gigabyte values do not overflow an integer.
double Normalise(const MonElement& element, int64_t value) {
  const double v = value < 0 ? 0 : static_cast<double>(value);
  switch (element.Datatype) {
    case XBIAMO_MONITOR_PERCENT:
    case XBIAMO_MONITOR_HUNDREDTHS:
      return v / 100;
    case XBIAMO_MONITOR_MB:
      return v * 1024 * 1024;
    case XBIAMO_MONITOR_GB:
      return v * 1024 * 1024 * 1024;
    case XBIAMO_MONITOR_MICROSEC:
      return v / 1000000;
    case XBIAMO_MONITOR_KB:
      // The naming rule gives some kilobyte elements (those of the log) a
      // name that ends in "_bytes": such a name is served in bytes.
      return element.MetricName.ends_with("_bytes") ? v * 1024 : v;
    default:
      return v;
  }
}

}  // namespace xbmetric
