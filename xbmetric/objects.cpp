#include "xbmetric/objects.h"

#include <algorithm>

#include "xbmetric/base/patterns.h"
#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "xbmetric/queue.h"
#include "xbmetric/status.h"
#include "zarvo/base/xbifmt.h"
#include "zarvo/base/xbistr.h"

namespace xbmetric {

namespace {

bool anyMatches(const std::vector<std::string>& items, std::string_view name) {
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& i) { return patternMatches(i, name); });
}

// A generic name has one "*", at its end.
bool validGeneric(std::string_view item) {
  const size_t star = item.find('*');
  return star == std::string_view::npos || star == item.size() - 1;
}

// The names of one reply to the queue names inquiry; false when it names
// none.
bool replyNames(std::span<const uint8_t> message, const zarvo::XBCFH& h,
                std::vector<std::string>& names) {
  if (h.ParameterCount == 0) return false;
  bool any = false;
  size_t offset = 36;
  while (offset < message.size() && h.CompCode != XBCC_FAILED) {
    auto [p, used] = zarvo::ReadPCFParameter(message.subspan(offset));
    offset += used;
    if (p.Parameter != XBCACF_Q_NAMES) continue;
    traceF("Number of returned strings = %d", p.String.size());
    for (const std::string& n : p.String) {
      names.push_back(trimToNull(n));
      any = true;
    }
  }
  return any;
}

// The request for the names of the local queues one item selects.
StatusCommandHeaders namesRequest(const connectionInfo& ci, const std::string& item) {
  StatusCommandHeaders h = statusSetCommandHeaders();
  h.cfh.Command = XBCMD_INQUIRE_Q_NAMES;
  h.add(pcfString(XBCA_Q_NAME, item));
  h.add(pcfInt(XBIA_Q_TYPE, XBQT_LOCAL));
  if (ci.si.platform == XBPL_VANTOR) h.add(pcfInt(XBIA_QSG_DISP, XBQSGD_ALL));
  return h;
}

zarvo::Error commandFailed(const zarvo::XBCFH& h) {
  return zarvo::Error::Message(zarvo::Format(
      "PCF command %s [%d] failed with CC %s [%d] RC %s [%d]", zarvo::XBItoString("CMD", h.Command),
      h.Command, zarvo::XBItoString("CC", h.CompCode), h.CompCode,
      zarvo::XBItoString("RC", h.Reason), h.Reason));
}

}  // namespace

std::vector<std::string> FilterRegExp(std::string_view patterns,
                                      const std::vector<std::string>& names) {
  TraceScope trace("FilterRegExp");
  std::vector<std::string> include, exclude;
  for (std::string& item : splitPatterns(patterns)) {
    if (item[0] == '!') {
      exclude.push_back(item.substr(1));
    } else {
      include.push_back(std::move(item));
    }
  }
  std::vector<std::string> out;
  for (const std::string& raw : names) {
    const std::string_view name = trimBlanks(raw);
    if (name.empty()) continue;
    if (!exclude.empty() && anyMatches(exclude, name)) continue;
    if (!include.empty() && !anyMatches(include, name)) continue;
    out.emplace_back(name);
  }
  return out;
}

namespace {

// The queue names of a pattern list, and whether the queue manager answered
// for every item, with names or saying that none match; the names found so
// far come with an error.
struct QueueNames {
  std::vector<std::string> names;
  zarvo::Error err;
  bool answered = false;
};

QueueNames queryQueueNames(const std::string& patterns) {
  TraceScope trace("inquireObjects", "Type: %d Patterns: %s", OBJ_QUEUE, patterns);
  QueueNames out;
  if (patterns.empty()) {
    out.answered = true;
    trace.exitAt(1);
    return out;
  }
  connectionInfo& ci = currentConnection();
  statusClearReplyQ();
  std::vector<std::string> missing;
  zarvo::Error& err = out.err;
  for (const std::string& item : splitPatterns(patterns)) {
    if (!validGeneric(item)) {
      err = zarvo::Error::Message(zarvo::Format("Object pattern '%s' is not valid", item));
      break;
    }
    StatusCommandHeaders request = namesRequest(ci, item);
    if (err = ci.si.cmdQObj.Put(request.md, request.pmo, request.message()); err.failed()) break;
    while (true) {
      const ReceivedMessage reply = getWithoutTruncation(ci.si.statusReplyQObj);
      if (err = reply.err; err.failed()) break;
      const auto [header, used] = zarvo::ReadPCFHeader(reply.bytes);
      if (!header) {
        missing.push_back(item);
        break;
      }
      if (header->CompCode != XBCC_OK && header->Reason == XBRC_UNKNOWN_OBJECT_NAME) {
        // A name (not a generic one) that no queue has: the item matches
        // nothing, and the items after it are still asked for.
        missing.push_back(item);
        break;
      }
      if (header->CompCode != XBCC_OK) {
        err = commandFailed(*header);
        break;
      }
      traceF("Received response of type %d [%s] and length %d", header->Type,
             zarvo::XBItoString("CFT", header->Type), reply.dataLength);
      if (ci.si.platform == XBPL_VANTOR && header->Type != XBCFT_XR_ITEM) continue;
      if (!replyNames(reply.bytes, *header, out.names)) missing.push_back(item);
      break;
    }
    if (err.failed()) break;
  }
  out.answered = err.ok();
  if (!missing.empty() && err.ok()) {
    std::string items;
    for (const std::string& m : missing) items += " " + m;
    err = zarvo::Error::Message(
        zarvo::Format("No objects matching %s of type %d exist", items, OBJ_QUEUE));
  }
  (void)trace.exit(err);
  return out;
}

}  // namespace

zarvo::Result<std::vector<std::string>> inquireObjectsWithFilter(const std::string& patterns) {
  QueueNames found = queryQueueNames(patterns);
  return {std::move(found.names), std::move(found.err)};
}

zarvo::Error discoverQueues(const std::string& patterns, QueuePass pass) {
  TraceScope trace("discoverQueues", "Patterns: %s", patterns);
  connectionInfo& ci = currentConnection();
  const bool exclusions = patterns.find('!') != std::string::npos;
  auto [names, err, answered] = queryQueueNames(exclusions ? "*" : patterns);
  if (exclusions && err.ok()) names = FilterRegExp(patterns, names);
  ci.localSlashWarning = false;
  ObjTable& queues = globals().queueObjects;
  if (pass == QueuePass::kAgain) {
    if (!answered) {
      // A part of the answer is no ground to drop the queues of the rest.
      return trace.exitAt(2).exit(std::move(err));
    }
    for (auto& [name, info] : queues) info.exists = false;
  }
  if (names.empty()) {
    return trace.exitAt(1).exit(std::move(err));
  }
  for (const std::string& raw : names) {
    const std::string name = std::string(trimBlanks(raw));
    // Below level 930 such a name cannot be part of a topic. It is reported
    // once per connection and left out of every pass.
    if (name.find('/') != std::string::npos && ci.si.commandLevel < 930) {
      if (!ci.globalSlashWarning) {
        ci.localSlashWarning = true;
        logError("Warning: Cannot subscribe to queue containing '/': %s", name);
      }
      continue;
    }
    ObjInfo& info = queues[name];
    info.exists = true;
    info.AttrMaxDepth = kDefaultMaxDepth;
  }
  // The attributes give the queues' labels (usage, description, cluster),
  // which published values need as much as status does.
  if (!exclusions) {
    (void)inquireQueueAttributes(patterns);
  } else {
    std::vector<std::string> known;
    for (const auto& [name, info] : queues) {
      if (!name.empty()) known.push_back(name);
    }
    for (const std::string& name : known) (void)inquireQueueAttributes(name);
  }
  if (ci.localSlashWarning) ci.globalSlashWarning = true;
  // Names were found: a failure of part of the inquiry is traced, not returned.
  (void)trace.exit(std::move(err));
  return {};
}

std::string GetObjectDescription(const std::string& name, int kind) {
  TraceScope trace("GetObjectDescription");
  LibraryState& g = globals();
  const ObjInfo* info = nullptr;
  const ObjTable* table = nullptr;
  switch (kind) {
    case OBJ_QUEUE:
      table = &g.queueObjects;
      break;
    case OBJ_CHANNEL:
      table = &g.channelObjects;
      break;
    case OBJ_AMQP_CHANNEL:
      table = &g.amqpChannelObjects;
      break;
    case OBJ_QMGR:
      info = &g.queueManagerObject;
      break;
    default:
      break;
  }
  if (table != nullptr) {
    const auto it = table->find(name);
    if (it != table->end()) info = &it->second;
  }
  if (info == nullptr || trimBlanks(info->Description).empty()) {
    trace.exitAt(1);
    return "-";
  }
  return info->Description;
}

}  // namespace xbmetric
