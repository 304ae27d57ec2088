/*
 * Finds the queues to monitor, keeps the subscriptions of the metric model in step with them, and
 * checks the queue manager's limits against their number. DiscoverAndSubscribe starts from an
 * empty queue table and builds the model; RediscoverAndSubscribe keeps the model and then removes
 * what has vanished. Both run discoverAndSubscribe, where an error skips the remaining steps up to
 * subscribing. The queue table and the subHobj maps in the model are the shared state: the exists
 * flag of an entry tells whether its subscriptions are to be closed. VerifyConfig works only after
 * a discovery was started.
 */
#include "xbmetric/lifecycle.h"

#include <algorithm>

#include "xbmetric/attributes.h"
#include "xbmetric/base/patterns.h"
#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "xbmetric/metadata.h"
#include "xbmetric/objects.h"
#include "xbmetric/publications.h"
#include "zarvo/base/xbifmt.h"

namespace xbmetric {

zarvo::Error checkHandleLimit(const connectionInfo& ci, size_t queueCount) {
  // Five handles for each queue and 30 more: 3 queues need 45, so a limit of 45 passes and 44 does
  // not. A durable prefix, or publications switched off, skips the check.
  const int64_t needed = 5 * static_cast<int64_t>(queueCount) + 30;
  if (!ci.durableSubPrefix.empty() || !ci.usePublications || ci.si.maxHandles >= needed) return {};
  return zarvo::Error::Message(zarvo::Format(
      "MAXHANDS attribute on queue manager needs increasing. Current value = %d. Recommended "
      "minimum based on number of monitored queues = %d",
      ci.si.maxHandles, needed));
}

bool depthFromStatusFor(std::string_view selector) {
  // An empty selector gives false. The search is for upper-case text anywhere in the selector:
  // "PUT,OPENCLOSE" holds neither word and gives true.
  return !selector.empty() && selector.find("GENERAL") == std::string_view::npos &&
         selector.find("GET") == std::string_view::npos;
}

namespace {

// The topic of one object of an object-level type.
std::string objectTopic(const MonType& ty, const std::string& name, int32_t commandLevel) {
  std::string topicName = name;
  // A slash would split the name into several topic levels. At level 930 APP/EU/ORDERS becomes
  // APP&EU&ORDERS, at 929 it stays as it is; the key in subHobj is the real name in both cases.
  if (commandLevel > 929) std::replace(topicName.begin(), topicName.end(), '/', '&');
  std::string topic = ty.ObjectTopic;
  topic.replace(topic.find("%s"), 2, topicName);
  return topic;
}

// One subscription to the publication reply queue.
zarvo::Result<XBTopicDescriptor> subscribeToReplyQueue(const std::string& topic, bool durable) {
  zarvo::XBObject destination = currentConnection().si.replyQObj;
  return subscribeWithOptions(topic, destination, false, durable);
}

// Subscribes every object of the table the type is for that has no
// subscription yet, and removes the subscriptions of objects gone. The
// result is that of the last subscription made.
zarvo::Error subscribeObjects(MonType& ty, ObjTable& table) {
  const connectionInfo& ci = currentConnection();
  zarvo::Error last;
  for (auto& [name, info] : table) {
    if (name.empty()) continue;
    const auto it = ty.subHobj.find(name);
    if (it == ty.subHobj.end()) {
      zarvo::Result<XBTopicDescriptor> sub = subscribeToReplyQueue(
          objectTopic(ty, name, ci.si.commandLevel), !ci.durableSubPrefix.empty());
      last = sub.error();
      // Only a subscription that worked is stored, so an object whose attempt failed is tried
      // again the next time subscriptions are created.
      if (sub.ok()) {
        ty.subHobj.insert_or_assign(name, std::move(sub).value());
        info.firstCollection = true;
      }
    } else if (!info.exists) {
      logDebug("Closing subscription %+v %s for %s", it->second, it->second.topic, name);
      it->second.unsubscribe();
      // The walk is over the table, not over subHobj, so this erase invalidates no iterator in
      // use. The table entry itself stays until RediscoverAndSubscribe erases it.
      ty.subHobj.erase(name);
    }
  }
  return last;
}

// Removes the subscriptions of queues that are no longer in the table,
// which the walk of the table cannot meet.
void unsubscribeQueuesGone() {
  const ObjTable& queues = globals().queueObjects;
  for (auto& [classId, cl] : currentMetrics().Classes) {
    // Replicas are not in the queue table, so without this test their subscriptions would be
    // removed.
    if (cl.Name == kReplicaClass) continue;
    for (auto& [typeId, ty] : cl.Types) {
      if (!isObjectLevel(ty)) continue;
      // Names are gathered first, because erasing from subHobj inside the loop over it would
      // invalidate the loop's iterator.
      std::vector<std::string> gone;
      for (auto& [name, d] : ty.subHobj) {
        if (!queues.contains(name)) gone.push_back(name);
      }
      for (const std::string& name : gone) {
        const auto it = ty.subHobj.find(name);
        logDebug("Closing subscription %+v %s for %s", it->second, it->second.topic, name);
        it->second.unsubscribe();
        ty.subHobj.erase(name);
      }
    }
  }
}

}  // namespace

zarvo::Error createSubscriptions() {
  TraceScope trace("createSubscriptions");
  LibraryState& g = globals();
  for (auto& [classId, cl] : currentMetrics().Classes) {
    for (auto& [typeId, ty] : cl.Types) {
      zarvo::Error last;
      if (isObjectLevel(ty)) {
        last = subscribeObjects(ty, cl.Name == kReplicaClass ? g.replicaObjects : g.queueObjects);
      } else if (!ty.subHobj.contains(kSelf)) {
        zarvo::Result<XBTopicDescriptor> sub = subscribeToReplyQueue(ty.ObjectTopic, false);
        last = sub.error();
        // A failed subscription leaves an empty descriptor: the type is not
        // asked for again until the model is rebuilt at the next connect.
        ty.subHobj.insert_or_assign(kSelf, std::move(sub).valueOr(XBTopicDescriptor{}));
      }
      if (last.failed()) {
        return trace.exitAt(1).exit(zarvo::Error::Message(
            zarvo::Format("Error subscribing to %s: %v", ty.ObjectTopic, last)));
      }
    }
  }
  return {};
}

zarvo::Error discoverAndSubscribe(const DiscoverySettings& settings, bool redo) {
  TraceScope trace("discoverAndSubscribe", "Redo: %v", redo);
  connectionInfo& ci = currentConnection();
  ObjTable& queues = globals().queueObjects;
  zarvo::Error err;
  // A redo keeps the model, because its types hold the open subscriptions.
  if (!redo) err = discoverStats(settings.MetaPrefix, settings.QueueSubscriptionSelector);
  if (err.ok()) {
    if (settings.CheckQueueList) {
      err = discoverQueues(settings.QueueList, redo ? QueuePass::kAgain : QueuePass::kFirst);
    } else {
      // Every entry counts as gone until the list names it again. With A and B in the table and
      // the list "A", B keeps exists false and createSubscriptions closes its subscriptions.
      for (auto& [name, info] : queues) info.exists = false;
      std::string_view list = settings.QueueList;
      while (true) {
        const size_t comma = list.find(',');
        ObjInfo literal;
        literal.exists = true;
        // When no comma is left, substr takes the rest as the last item. The list "A, B," gives A,
        // B and an empty name, which subscribeObjects passes over.
        queues.insert_or_assign(std::string(trimBlanks(list.substr(0, comma))), literal);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    }
  }
  // Checked before the first subscription, so a limit that is too low opens none.
  if (err.ok()) err = checkHandleLimit(ci, queues.size());
  if (err.ok()) err = createSubscriptions();
  if (depthFromStatusFor(settings.QueueSubscriptionSelector)) {
    logDebug("Setting connection to grab qdepth via QSTATUS");
    ci.useDepthFromStatus = true;
  } else {
    logDebug("Setting connection to grab qdepth via Publication");
    ci.useDepthFromStatus = false;
  }
  return trace.exit(std::move(err));
}

zarvo::Error DiscoverAndSubscribe(const DiscoverySettings& settings) {
  TraceScope trace("DiscoverAndSubscribe");
  LibraryState& g = globals();
  // Set before the work starts, so VerifyConfig goes on to its checks even after a discovery that
  // failed.
  currentConnection().discoveryDone = true;
  g.queueObjects = {};
  ObjInfo all;
  all.exists = true;
  g.replicaObjects = {{std::string(kAllReplicas), all}};
  return trace.exit(discoverAndSubscribe(settings, false));
}

zarvo::Error RediscoverAndSubscribe(const DiscoverySettings& settings) {
  TraceScope trace("RediscoverAndSubscribe");
  ObjTable& queues = globals().queueObjects;
  currentConnection().discoveryDone = true;
  zarvo::Error err = discoverAndSubscribe(settings, true);
  // The order matters. createSubscriptions needs the entries marked as gone to find and close
  // their subscriptions, so they are erased only now. unsubscribeQueuesGone then catches
  // subscriptions whose queue has no entry, as when an error ended the discovery before
  // subscribing.
  std::erase_if(queues, [](const auto& e) { return !e.second.exists; });
  unsubscribeQueuesGone();
  forgetPublishedValuesGone();
  return trace.exit(std::move(err));
}

zarvo::Error RediscoverAttributes(int kind, const std::string& patterns) {
  TraceScope trace("RediscoverAttributes", "Type: %d Patterns: %s", kind, patterns);
  LibraryState& g = globals();
  ObjTable* table = kind == OBJ_CHANNEL        ? &g.channelObjects
                    : kind == OBJ_AMQP_CHANNEL ? &g.amqpChannelObjects
                                               : nullptr;
  if (table == nullptr) {
    return trace.exitAt(1).exit(
        zarvo::Error::Message("Unsupported object type: " + std::to_string(kind)));
  }
  // Filled aside and moved in whole, so a name that is no longer found drops out. An error from
  // the inquiry does not prevent the replacement.
  ObjTable found;
  zarvo::Error err = inquireObjectAttributes(kind, patterns, found);
  std::erase_if(found, [](const auto& e) { return !e.second.exists; });
  *table = std::move(found);
  return trace.exit(std::move(err));
}

ConfigFinding verifyFindings(const connectionInfo& ci, const ReplyQueueFacts& q, size_t queueCount,
                             size_t channelCount) {
  const std::string& replyQ = ci.si.replyQBaseName;
  const int64_t d = q.maxDepth;
  ConfigFinding finding;
  // For 3 queues this is 30 * 3 + 120 = 210, so a depth of 209 warns and 210 does not.
  const int64_t forQueues = 30 * static_cast<int64_t>(queueCount) + 120;
  if (d < forQueues && ci.usePublications) {
    finding = {1, zarvo::Error::Message(zarvo::Format(
                      "Warning: Maximum queue depth on %s may be too low. Current value = %d. "
                      "Suggested depth based on queue count is at least %d",
                      replyQ, d, forQueues))};
  }
  // A later finding replaces an earlier one. For 50 channels the limit is 70, and it applies with
  // publications off as well.
  const int64_t forChannels = static_cast<int64_t>(channelCount) + 20;
  if (channelCount > 0 && d < forChannels) {
    finding = {1, zarvo::Error::Message(zarvo::Format(
                      "Warning: Maximum queue depth on %s may be too low. Current value = %d. "
                      "Suggested depth based on channel count is at least %d\n",
                      replyQ, d, forChannels))};
  }
  // Tested last, so that this error outranks both warnings.
  if (sharesReplyModel(ci.si) && q.definitionType == XBQDT_PREDEFINED) {
    finding = {2, zarvo::Error::Message(zarvo::Format(
                      "Error: ReplyQ parameter %s must refer to a MODEL queue,", replyQ))};
  }
  return finding;
}

ConfigFinding VerifyConfig() {
  TraceScope trace("VerifyConfig");
  connectionInfo& ci = currentConnection();
  if (!ci.discoveryDone) {
    trace.exitAt(1);
    return {2, zarvo::Error::Message("Error: Need to call DiscoverAndSubscribe first")};
  }
  const zarvo::Result<zarvo::XBAttrMap> inquired =
      ci.si.replyQObj.Inq({XBIA_MAX_Q_DEPTH, XBIA_DEFINITION_TYPE});
  if (inquired.failed()) {
    // Severity is 0 here, so a caller must look at err to notice a failed inquiry.
    return {0, trace.exitAt(2).exit(inquired.error())};
  }
  const zarvo::XBAttrMap& attrs = inquired.value();
  ci.si.replyQMaxDepth = zarvo::AttrInt(attrs, XBIA_MAX_Q_DEPTH);
  if (sharesReplyModel(ci.si)) ci.si.statusReplyQMaxDepth = ci.si.replyQMaxDepth;
  const LibraryState& g = globals();
  ConfigFinding finding = verifyFindings(
      ci, {zarvo::AttrInt(attrs, XBIA_MAX_Q_DEPTH), zarvo::AttrInt(attrs, XBIA_DEFINITION_TYPE)},
      g.queueObjects.size(), g.channelObjects.size());
  (void)trace.exit(finding.err);
  return finding;
}

}  // namespace xbmetric
