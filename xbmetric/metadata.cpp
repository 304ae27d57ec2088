/*
 * Learns which metrics a queue manager publishes and builds the model of classes, types and
 * elements in currentMetrics(). discoverStats drives it from the top: each level's message
 * supplies the topics for the next, so classes must be read before types and types before
 * elements. Each discover function goes through readMetadataTopic, which subscribes, takes one
 * message and decodes it, and a matching read function then fills the model. formatDescription
 * turns descriptions into metric names, which are checked for duplicates at the end.
 */
#include "xbmetric/metadata.h"

#include <algorithm>
#include <unordered_set>

#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "zarvo/base/xbifmt.h"

namespace xbmetric {

namespace {

// Every occurrence of `from` in one pass from the left, as found in the
// original text.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // `from` must not be empty, or `at` would never move on. Inserted text goes straight to `out`
  // and is not searched again.
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t hit = s.find(from, at);
    if (hit == std::string::npos) break;
    out.append(s, at, hit - at).append(to);
    at = hit + from.size();
  }
  // A hit moves `at` past at least one character, so 0 means there was none and the string stays
  // untouched.
  if (at == 0) return;
  out.append(s, at, std::string::npos);
  s = std::move(out);
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// A parameter without values reads as 0.
int32_t firstInt(const zarvo::PCFParameter& p) {
  return p.Int64Value.empty() ? 0 : static_cast<int32_t>(p.Int64Value[0]);
}

zarvo::Error unknownParameter(std::string_view where, int32_t id) {
  return zarvo::Error::Message(zarvo::Format("Unknown parameter %d in %s discovery", id, where));
}

// Reads one metadata topic: a managed subscription into a queue the queue
// manager makes, one message from it, decoded and handed to `process`.
// After a successful subscribe the subscription is removed and the queue
// closed, the queue first when `closeQueueFirst`.
template <typename Process>
zarvo::Error readMetadataTopic(const std::string& topic, bool wait, bool closeQueueFirst,
                               Process&& process) {
  zarvo::XBObject managedQ;
  zarvo::Result<XBTopicDescriptor> sub = subscribeWithOptions(topic, managedQ, true, false);
  // Without a subscription there is nothing to remove, so the cleanup below is skipped.
  if (sub.failed()) return std::move(sub).error();
  const zarvo::Result<std::span<const uint8_t>> got = getMessageWithHObj(wait, managedQ);
  zarvo::Error result = got.error();
  // Decodes only if a message came. The "last message" flag is dropped, since one message is read
  // per topic.
  if (got.hasValue()) result.keepLastFailure(process(parsePCFResponse(got.value()).first));
  // Close results are ignored, so that a failed cleanup cannot hide the outcome of the read.
  if (closeQueueFirst) (void)managedQ.Close(XBCO_NONE);
  sub.value().unsubscribe();
  if (!closeQueueFirst) (void)managedQ.Close(XBCO_NONE);
  return result;
}

}  // namespace

// The "%s" in the topic stands for the object's name. ObjectTopic is filled by readElements, so
// ask only after that has run.
bool isObjectLevel(const MonType& ty) {
  return contains(ty.ObjectTopic, "%s");
}

bool parsePCFResponse(std::span<const uint8_t> bytes, std::vector<zarvo::PCFParameter>& params) {
  TraceScope trace("parsePCFResponse");
  params.clear();
  const auto [header, used] = zarvo::ReadPCFHeader(bytes);
  // A message without a readable header counts as the last one and leaves params empty.
  if (!header) {
    trace.exitAt(1);
    return true;
  }
  size_t offset = used;
  // Both limits matter: the header's count ends a normal message, and the byte check keeps subspan
  // within a message shorter than its count promises.
  for (int32_t i = 0; i < header->ParameterCount && offset < bytes.size(); i++) {
    auto [p, n] = zarvo::ReadPCFParameter(bytes.subspan(offset));
    params.push_back(std::move(p));
    offset += n;
  }
  return header->Control == XBCFC_LAST;
}

std::pair<std::vector<zarvo::PCFParameter>, bool> parsePCFResponse(std::span<const uint8_t> bytes) {
  std::vector<zarvo::PCFParameter> params;
  const bool last = parsePCFResponse(bytes, params);
  return {std::move(params), last};
}

zarvo::Error readClasses(AllMetrics& model, const std::vector<zarvo::PCFParameter>& params) {
  for (const zarvo::PCFParameter& g : params) {
    if (g.Type != XBCFT_GROUP) continue;
    MonClass cl;
    // A plain pointer, so the model must stay where it is while its classes are in use.
    cl.Parent = &model;
    int32_t id = 0;
    for (const zarvo::PCFParameter& m : g.GroupList) {
      switch (m.Parameter) {
        case XBIAMO_MONITOR_CLASS:
          id = firstInt(m);
          break;
        case XBIAMO_MONITOR_FLAGS:
          cl.flags = firstInt(m);
          break;
        case XBCAMO_MONITOR_CLASS:
          cl.Name = firstString(m);
          break;
        case XBCAMO_MONITOR_DESC:
          cl.Description = firstString(m);
          break;
        case XBCA_TOPIC_STRING:
          cl.typesTopic = firstString(m);
          break;
        default:
          // Gives up on the whole message; classes stored before this one remain in the model.
          return unknownParameter("class", m.Parameter);
      }
    }
    if (cl.Name == "STATAPP") {
      logDebug("Not subscribing to Class STATAPP resources");
      continue;
    }
    // A repeated id replaces the earlier class, and a group without an id is stored under 0.
    model.Classes.insert_or_assign(id, std::move(cl));
  }
  return {};
}

zarvo::Error readTypes(MonClass& cl, const std::vector<zarvo::PCFParameter>& params,
                       const std::string& queueSubscriptionSelector) {
  for (const zarvo::PCFParameter& g : params) {
    if (g.Type != XBCFT_GROUP) continue;
    MonType ty;
    // Keeps the address of `cl`, so pass the entry inside the model and not a temporary copy.
    ty.Parent = &cl;
    ty.subHobj = ValueMap<XBTopicDescriptor>(cl.valueKeys);
    ty.storedIn = ValueMap<uint64_t>(cl.valueKeys);
    int32_t id = 0;
    for (const zarvo::PCFParameter& m : g.GroupList) {
      switch (m.Parameter) {
        case XBIAMO_MONITOR_TYPE:
          id = firstInt(m);
          break;
        case XBCAMO_MONITOR_TYPE:
          ty.Name = firstString(m);
          break;
        case XBCAMO_MONITOR_DESC:
          ty.Description = firstString(m);
          break;
        case XBCA_TOPIC_STRING:
          ty.elementTopic = firstString(m);
          break;
        default:
          return unknownParameter("type", m.Parameter);
      }
    }
    // A plain substring test, for class STATQ only: "PUT,GET" keeps type GET and drops OPENCLOSE.
    // An empty selector keeps every type.
    if (cl.Name == "STATQ" && !queueSubscriptionSelector.empty() &&
        !contains(queueSubscriptionSelector, ty.Name)) {
      logDebug("Not subscribing to Class STATQ Type %s resources", ty.Name);
      continue;
    }
    cl.Types.insert_or_assign(id, std::move(ty));
  }
  return {};
}

zarvo::Error readElements(MonType& ty, const std::vector<zarvo::PCFParameter>& params) {
  for (const zarvo::PCFParameter& g : params) {
    // The topic string stands beside the element groups, not in one, and belongs to the type as a
    // whole.
    if (g.Type == XBCFT_STRING && g.Parameter == XBCA_TOPIC_STRING) {
      ty.ObjectTopic = firstString(g);
      continue;
    }
    if (g.Type != XBCFT_GROUP) continue;
    MonElement el;
    el.Parent = &ty;
    if (ty.Parent != nullptr) el.Values = ValueMap<int64_t>(ty.Parent->valueKeys);
    int32_t id = 0;
    for (const zarvo::PCFParameter& m : g.GroupList) {
      switch (m.Parameter) {
        case XBIAMO_MONITOR_ELEMENT:
          id = firstInt(m);
          break;
        case XBIAMO_MONITOR_DATATYPE:
          el.Datatype = firstInt(m);
          break;
        case XBCAMO_MONITOR_DESC:
          el.Description = firstString(m);
          break;
        default:
          return unknownParameter("type", m.Parameter);
      }
    }
    // Has to wait until the group is read through, because the name depends on both Description
    // and Datatype, which may come in either order.
    el.MetricName = formatDescription(el);
    ty.Elements.insert_or_assign(id, std::move(el));
  }
  return {};
}

// Adds translated descriptions to elements that readElements has already stored. MetricName is
// left alone, so metric names are the same in every locale. Unlike the other readers it ignores
// parameters it does not know.
void readElementsNLS(MonType& ty, const std::vector<zarvo::PCFParameter>& params) {
  for (const zarvo::PCFParameter& g : params) {
    if (g.Type != XBCFT_GROUP) continue;
    int32_t id = 0;
    std::string description;
    for (const zarvo::PCFParameter& m : g.GroupList) {
      if (m.Parameter == XBIAMO_MONITOR_ELEMENT) id = firstInt(m);
      if (m.Parameter == XBCAMO_MONITOR_DESC) description = firstString(m);
    }
    // An id with no stored element is skipped rather than added.
    const auto it = ty.Elements.find(id);
    if (!description.empty() && it != ty.Elements.end()) it->second.DescriptionNLS = description;
  }
}

zarvo::Error discoverClasses(const std::string& metaPrefix) {
  TraceScope trace("discoverClasses");
  connectionInfo& ci = currentConnection();
  // A given prefix replaces "$SYS/XB" only. For queue manager QM1 and no prefix the topic is
  // $SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES.
  const std::string topic = (metaPrefix.empty() ? std::string("$SYS/XB") : metaPrefix) +
                            "/INFO/QMGR/" + ci.si.resolvedQMgrName + "/Monitor/METADATA/CLASSES";
  // Tells a failure of readClasses from one of the subscribe or get; only the former gives return
  // point 1 and leaves subsOpened unset.
  bool unknown = false;
  const zarvo::Error err = readMetadataTopic(topic, true, false, [&](const auto& params) {
    zarvo::Error e = readClasses(currentMetrics(), params);
    unknown = e.failed();
    return e;
  });
  if (!unknown) ci.si.subsOpened = true;
  return trace.exitAt(unknown ? 1 : 0).exit(err);
}

zarvo::Error discoverTypes(MonClass& cl, const std::string& queueSubscriptionSelector) {
  TraceScope trace("discoverTypes", "Class: %s", cl.Name);
  return trace.exit(readMetadataTopic(cl.typesTopic, true, false, [&](const auto& params) {
    return readTypes(cl, params, queueSubscriptionSelector);
  }));
}

zarvo::Error discoverElements(MonType& ty) {
  TraceScope trace("discoverElements", "Type: %s", ty.Name);
  return trace.exit(readMetadataTopic(
      ty.elementTopic, true, false, [&](const auto& params) { return readElements(ty, params); }));
}

zarvo::Error discoverElementsNLS(MonType& ty, const std::string& locale) {
  TraceScope trace("discoverElementsNLS", "Type: %s Locale: %s", ty.Name, locale);
  if (locale.empty()) {
    trace.exitAt(1);
    return {};
  }
  // Translations are under the element topic plus "/" and the locale. The read does not wait for a
  // message, and the queue is closed before the subscription is removed.
  zarvo::Error err =
      readMetadataTopic(ty.elementTopic + "/" + locale, false, true, [&](const auto& params) {
        readElementsNLS(ty, params);
        return zarvo::Error();
      });
  // A locale without translations has no retained publication.
  if (err.hasReason(XBRC_NO_MSG_AVAILABLE)) err = {};
  return trace.exit(std::move(err));
}

// Normalises the description, strips unit words, then adds one suited to the datatype. With a
// datatype that has no case of its own, "Messages expired count" becomes messages_expired_count,
// then messages_expired, then expired_messages, and ends as expired_messages_count.
std::string formatDescription(const MonElement& element) {
  std::string name = element.Description;
  std::replace(name.begin(), name.end(), ' ', '_');
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '-', '_');
  // Joins runs of underscores only: "Log - write" has become Log___write and now turns into
  // Log_write, while doubled letters stay.
  name.erase(
      std::unique(name.begin(), name.end(), [](char a, char b) { return a == '_' && b == '_'; }),
      name.end());
  // Changes ASCII letters only, so the result does not depend on the process locale.
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // Plurals come before their singulars: taking "_byte" out of log_bytes first would leave "logs".
  for (std::string_view unit :
       {"_count", "_bytes", "_byte", "_seconds", "_second", "_percentage"}) {
    replaceAll(name, unit, "");
  }
  replaceAll(name, "messages_expired", "expired_messages");

  // Settles the unit in the name only; no value is scaled here.
  switch (element.Datatype) {
    case XBIAMO_MONITOR_HUNDREDTHS:
    case XBIAMO_MONITOR_PERCENT:
      name += "_percentage";
      break;
    case XBIAMO_MONITOR_MICROSEC:
      name += "_seconds";
      break;
    case XBIAMO_MONITOR_MB:
    case XBIAMO_MONITOR_GB:
      name += "_bytes";
      break;
    default: {
      if (contains(name, "_total")) {
        // Moves the word to the end, so put_total_calls becomes put_calls_total.
        replaceAll(name, "_total", "");
        name += "_total";
      } else if (contains(name, "log_")) {
        name += "_bytes";
      }
      // Looks at the original text, because the unit words are gone from `name` by now. "byte
      // count" is tested first since such a text can also end in " count": "Put byte count" gives
      // put_bytes.
      const std::string_view d = element.Description;
      if (contains(d, "byte count")) {
        name += "_bytes";
      } else if (d.ends_with(" count") && !contains(name, "_count")) {
        name += "_count";
      }
      break;
    }
  }
  traceF("  [%s] in:%s out:%s", "formatDescription", element.Description, name);
  return name;
}

zarvo::Error checkUniqueMetricNames(const AllMetrics& model) {
  TraceScope trace("checkUniqueMetricNames");
  zarvo::Error err;
  std::unordered_set<std::string> seen;
  for (const auto& [classId, cl] : model.Classes) {
    for (const auto& [typeId, ty] : cl.Types) {
      std::string_view prefix;
      // Object-level metrics get a prefix for the comparison, so one may share its name with a
      // queue manager metric without counting as a duplicate.
      if (isObjectLevel(ty)) prefix = cl.Name == kReplicaClass ? "nha_" : "object_";
      for (const auto& [elementId, el] : ty.Elements) {
        if (!seen.insert(std::string(prefix) + el.MetricName).second) {
          // The loop goes on after a duplicate, so the last one found is reported, without its
          // prefix.
          err = zarvo::Error::Message(
              zarvo::Format("Non-unique metric description '%s'", el.MetricName));
        }
      }
    }
  }
  return trace.exit(std::move(err));
}

zarvo::Error discoverStats(const std::string& metaPrefix,
                           const std::string& queueSubscriptionSelector) {
  TraceScope trace("discoverStats");
  AllMetrics& model = currentMetrics();
  // Drops the previous model, so pointers and references into its classes, types and elements must
  // not be used after this call.
  model.Classes = {};
  // Not an error: without publications and without a prefix the model simply stays empty.
  if (metaPrefix.empty() && !currentConnection().usePublications) {
    trace.exitAt(1);
    return {};
  }
  zarvo::Error err = discoverClasses(metaPrefix);
  if (err.ok()) {
    const std::string& locale = globals().descriptionLocale;
    for (auto& [classId, cl] : model.Classes) {
      err = discoverTypes(cl, queueSubscriptionSelector);
      // A class whose types cannot be read gets no element discovery, but the remaining classes
      // are still tried.
      if (err.failed()) continue;
      for (auto& [typeId, ty] : cl.Types) {
        err = discoverElements(ty);
        if (err.ok() && !locale.empty()) err = discoverElementsNLS(ty, locale);
      }
    }
    // Runs after the loop even when a step in it failed, on whatever was discovered.
    err.keepLastFailure(checkUniqueMetricNames(model));
  }
  return trace.exit(std::move(err));
}

// A form that reuses `records` between messages. Only the first *count entries belong to this
// message; later ones may be left over from a longer one, so go by *count and not by
// records.size().
bool parsePCFResponse(std::span<const uint8_t> bytes, std::vector<zarvo::PCFRecord>& records,
                      size_t* count) {
  TraceScope trace("parsePCFResponse");
  *count = 0;
  const auto [header, used] = zarvo::ReadPCFHeader(bytes);
  if (!header) {
    trace.exitAt(1);
    return true;
  }
  size_t offset = used;
  for (int32_t i = 0; i < header->ParameterCount && offset < bytes.size(); i++) {
    // Grows only when the existing records are used up; the vector is never shortened.
    if (*count == records.size()) records.emplace_back();
    offset += zarvo::ReadPCFParameterInto(bytes.subspan(offset), &records[*count]);
    ++*count;
  }
  return header->Control == XBCFC_LAST;
}

}  // namespace xbmetric
