/*
 * Builds the tree of published metrics (classes, their types, their elements) from the queue
 * manager's metadata topics, finds the queues to monitor, subscribes to what they publish and
 * stores the published numbers in the tree. Discovery runs from the top down, and a queue table
 * shared by the whole library links it to the later steps: its flags decide which subscriptions
 * are opened or closed and which publications are kept. Each processing pass drains the reply
 * queue into the tree under a pass number. Rediscovery keeps the tree and renews queues and
 * subscriptions, then uses those pass numbers to drop values of objects gone.
 */
#include "xbmetric/discover.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "xbmetric/attributes.h"
#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "xbmetric/queue.h"
#include "xbmetric/status.h"
#include "zarvo/xbifmt.h"
#include "zarvo/xbistr.h"

namespace xbmetric {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";
// Longest line accepted in a pattern file, line end excluded.
constexpr size_t kMaxPatternLine = 64 * 1024 - 1;

// Returns a view into `s`, not a copy, so the result lives only as long as the characters behind
// `s`. Blanks inside the text stay, and text of blanks alone gives an empty view.
std::string_view trimBlanks(std::string_view s) {
  const size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

// unique_ptr calls its deleter only for a pointer that is not null, so a failed open in
// ReadPatterns never reaches fclose.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

enum class LineRead { kLine, kEnd, kTooLong, kError };

// Reads the next line of `f` into `*line`, without its line feed and the
// carriage return before it. Never holds more than kMaxPatternLine bytes and
// a carriage return: a longer line, even one that never ends, stops the
// reading there. kEnd when nothing is left.
LineRead readBoundedLine(FILE* f, std::string* line) {
  line->clear();
  // Tells an empty line from the end of the file: a lone line feed sets it and gives an empty
  // kLine, while end of file at once leaves it false and gives kEnd. A last line without a line
  // feed still counts as a line.
  bool any = false;
  int c;
  while ((c = getc_unlocked(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    // Tested before the byte is added, so the line can reach 65536 bytes, one over the limit of
    // 65535. That spare byte is for a carriage return, which can only be recognised as part of the
    // line end once the line feed is seen.
    if (line->size() > kMaxPatternLine) return LineRead::kTooLong;
    line->push_back(static_cast<char>(c));
  }
  // A read error drops the part of the line read so far; without this test it would pass for a
  // last line with no line feed.
  if (c == EOF && std::ferror(f)) return LineRead::kError;
  if (!any) return LineRead::kEnd;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  // Catches 65536 bytes that did not end in a carriage return: they passed the test in the loop
  // but are one byte too long.
  return line->size() > kMaxPatternLine ? LineRead::kTooLong : LineRead::kLine;
}

}  // namespace

// Checks the items between commas one by one and stops at the first bad one. Blank items pass, so
// "A,,B" and an empty list are valid. Without `allowExclusions` a '!' is not looked at and counts
// as part of the name.
zarvo::Error verifyObjectPatterns(std::string_view patterns, bool allowExclusions) {
  while (true) {
    const size_t comma = patterns.find(',');
    const std::string_view item = trimBlanks(patterns.substr(0, comma));
    if (!item.empty()) {
      const size_t star = item.find('*');
      const size_t bang = item.find('!');
      // With exclusions the only '!' may be the first character: "!APP.*" passes, while "APP!X"
      // (not first) and "!APP!X" (a second one) fail.
      if (allowExclusions && bang != std::string_view::npos &&
          (bang != 0 || item.find('!', 1) != std::string_view::npos)) {
        return zarvo::Error::Message(zarvo::Format(
            "Object pattern '%s' is not valid. '!' must be first character in a pattern", item));
      }
      // `star` is the first '*', so this also rejects a second one: in "APP**" it is at 3 while
      // the last character is at 4. A lone "*" has both at 0 and passes.
      if (star != std::string_view::npos && star != item.size() - 1) {
        return zarvo::Error::Message(zarvo::Format(
            "Object pattern '%s' is not valid. '*' must be last character in a pattern", item));
      }
    }
    // Without a comma the substr above has taken the whole rest, so the last item is already
    // checked when the loop ends here.
    if (comma == std::string_view::npos) break;
    patterns.remove_prefix(comma + 1);
  }
  return {};
}

zarvo::Error VerifyQueuePatterns(std::string_view patterns) {
  return verifyObjectPatterns(patterns, true);
}

zarvo::Error VerifyPatterns(std::string_view patterns) {
  return verifyObjectPatterns(patterns, false);
}

// Joins the lines of the file with commas into one pattern list. The patterns are not checked
// here; VerifyQueuePatterns or VerifyPatterns does that. An empty file gives an empty list, not an
// error.
zarvo::Result<std::string> ReadPatterns(const std::string& fileName) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(fileName.c_str(), "r"));
  if (!f) {
    return zarvo::Error::Message(
        zarvo::Format("Error Opening file %s: %v", fileName, std::strerror(errno)));
  }
  const auto readError = [&](std::string_view why) {
    return zarvo::Error::Message(zarvo::Format("Error Reading from %s: %v", fileName, why));
  };
  std::string patterns, line;
  while (true) {
    // Cleared so that an old error number is not reported for this read. If a failed read sets
    // none, EIO stands in for it.
    errno = 0;
    const LineRead r = readBoundedLine(f.get(), &line);
    if (r == LineRead::kError) return readError(std::strerror(errno != 0 ? errno : EIO));
    if (r == LineRead::kTooLong) return readError("line too long");
    if (r == LineRead::kEnd) return patterns;
    // An empty line after the first pattern leaves an empty item ("A", "", "B" become "A,,B"),
    // which the pattern check passes over; empty lines before the first pattern add nothing.
    if (!patterns.empty()) patterns.push_back(',');
    patterns.append(line);
  }
}

// ---------------------------------------------------------------------------
// The metric model.

namespace {

// Key for the subscription and the values of a type that is not split by object. Values of queues
// go under the queue name, those of replicas under kReplicaKeyPrefix and the instance name, all in
// the same kind of map.
constexpr std::string_view kSelf = "@self";
constexpr std::string_view kReplicaKeyPrefix = "@NATIVEHA@";
constexpr std::string_view kReplicaClass = "NHAREPLICA";
// The only entry DiscoverAndSubscribe puts into the replica table. It takes the place of "%s" in
// the topic, so one subscription per replica type serves all instances instead of one for each.
constexpr std::string_view kAllReplicas = "#";

// Every occurrence of `from` in one pass from the left, as found in the
// original text.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // Builds the result apart, so text just put in is not searched again. `from` must not be empty:
  // an empty string would be found at the same place without end.
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t hit = s.find(from, at);
    if (hit == std::string::npos) break;
    out.append(s, at, hit - at).append(to);
    at = hit + from.size();
  }
  // `at` moves past every hit, so 0 means there was none and `s` stays untouched.
  if (at == 0) return;
  out.append(s, at, std::string::npos);
  s = std::move(out);
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The "%s" is where objectTopic puts the object's name. ObjectTopic is filled by readElements, so
// the answer means something only after the type's elements have been discovered.
bool isObjectLevel(const MonType& ty) {
  return contains(ty.ObjectTopic, "%s");
}

// A parameter without a number counts as 0, and a 64-bit number is cut to 32 bits, the width of
// the ids and flags read with it.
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
  if (sub.failed()) return std::move(sub).error();
  const zarvo::Result<std::span<const uint8_t>> got = getMessageWithHObj(wait, managedQ);
  zarvo::Error result = got.error();
  // Tests for a value rather than for success, so a get that returns data together with an error
  // still has its data processed, and the failures of both steps are joined. The last-message flag
  // is dropped, as one message is read per topic.
  if (got.hasValue()) result.keepLastFailure(process(parsePCFResponse(got.value()).first));
  if (closeQueueFirst) (void)managedQ.Close(XBCO_NONE);
  sub.value().unsubscribe();
  if (!closeQueueFirst) (void)managedQ.Close(XBCO_NONE);
  return result;
}

}  // namespace

// Returns whether this was the last message of a response. Bytes without a readable header also
// give true, with no parameters, so a caller that reads until the last message stops there.
bool parsePCFResponse(std::span<const uint8_t> bytes, std::vector<zarvo::PCFParameter>& params) {
  TraceScope trace("parsePCFResponse");
  params.clear();
  const auto [header, used] = zarvo::ReadPCFHeader(bytes);
  if (!header) {
    trace.exitAt(1);
    return true;
  }
  size_t offset = used;
  // Both limits are needed: the count stops before bytes that follow the last parameter, the size
  // stops when the message is shorter than its header says.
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

// Each group describes one class. An unknown parameter ends the reading with an error, and the
// classes stored before it stay in the model. A later group with the same id replaces the earlier
// one.
zarvo::Error readClasses(AllMetrics& model, const std::vector<zarvo::PCFParameter>& params) {
  for (const zarvo::PCFParameter& g : params) {
    if (g.Type != XBCFT_GROUP) continue;
    MonClass cl;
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
          return unknownParameter("class", m.Parameter);
      }
    }
    // Left out of the model altogether, so none of the later steps asks for its types or
    // subscribes to them.
    if (cl.Name == "STATAPP") {
      logDebug("Not subscribing to Class STATAPP resources");
      continue;
    }
    model.Classes.insert_or_assign(id, std::move(cl));
  }
  return {};
}

zarvo::Error readTypes(MonClass& cl, const std::vector<zarvo::PCFParameter>& params,
                       const std::string& queueSubscriptionSelector) {
  for (const zarvo::PCFParameter& g : params) {
    if (g.Type != XBCFT_GROUP) continue;
    MonType ty;
    // Points at the class where it stands in the model. That is why discoverStats reads types only
    // after every class is stored; the same holds for types and their elements.
    ty.Parent = &cl;
    // The maps of one class are made on the same valueKeys, as are its elements' values in
    // readElements, and ProcessPublications sweeps that one key store per class.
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
    // The selector is searched for the type name as plain text and limits queue statistics only.
    // With "PUT,GENERAL" a type named GET is left out; with an empty selector every type stays.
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
    // The topic to subscribe to arrives beside the element groups, not within one, and applies to
    // the whole type. isObjectLevel and createSubscriptions work from it.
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
    // Made only after the whole group is read, because it depends on both the description and the
    // data type, which may come in either order.
    el.MetricName = formatDescription(el);
    ty.Elements.insert_or_assign(id, std::move(el));
  }
  return {};
}

// Changes nothing but the translated description: metric names keep coming from the untranslated
// text, so they are the same in every locale. Elements the model does not have and empty texts are
// skipped, and unknown parameters are no error here.
void readElementsNLS(MonType& ty, const std::vector<zarvo::PCFParameter>& params) {
  for (const zarvo::PCFParameter& g : params) {
    if (g.Type != XBCFT_GROUP) continue;
    int32_t id = 0;
    std::string description;
    for (const zarvo::PCFParameter& m : g.GroupList) {
      if (m.Parameter == XBIAMO_MONITOR_ELEMENT) id = firstInt(m);
      if (m.Parameter == XBCAMO_MONITOR_DESC) description = firstString(m);
    }
    const auto it = ty.Elements.find(id);
    if (!description.empty() && it != ty.Elements.end()) it->second.DescriptionNLS = description;
  }
}

zarvo::Error discoverClasses(const std::string& metaPrefix) {
  TraceScope trace("discoverClasses");
  connectionInfo& ci = currentConnection();
  // For a queue manager QMA and no prefix this gives
  // "$SYS/XB/INFO/QMGR/QMA/Monitor/METADATA/CLASSES".
  const std::string topic = (metaPrefix.empty() ? std::string("$SYS/XB") : metaPrefix) +
                            "/INFO/QMGR/" + ci.si.resolvedQMgrName + "/Monitor/METADATA/CLASSES";
  // Keeps a failure to understand the classes apart from a failure to subscribe or to get the
  // message, which `err` alone would mix.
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
  // Does not wait for a message, since a locale may have no translation and a wait would then be
  // spent on every type. A missing message is turned into success below.
  zarvo::Error err =
      readMetadataTopic(ty.elementTopic + "/" + locale, false, true, [&](const auto& params) {
        readElementsNLS(ty, params);
        return zarvo::Error();
      });
  // A locale without translations has no retained publication.
  if (err.hasReason(XBRC_NO_MSG_AVAILABLE)) err = {};
  return trace.exit(std::move(err));
}

// Turns a description into a metric name: separators become single underscores, unit words are cut
// out, and one unit goes back on at the end. "Put byte count" becomes "put_byte_count", loses
// "_count" and then "_byte" to leave "put", and ends as "put_bytes". Changing any step renames
// metrics that users already collect.
std::string formatDescription(const MonElement& element) {
  std::string name = element.Description;
  std::replace(name.begin(), name.end(), ' ', '_');
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '-', '_');
  // Squeezes only runs of underscores, not other doubled letters: "system - free" has become
  // "system___free" and now becomes "system_free".
  name.erase(
      std::unique(name.begin(), name.end(), [](char a, char b) { return a == '_' && b == '_'; }),
      name.end());
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // The order matters: "_bytes" goes before "_byte" and "_seconds" before "_second", as the
  // shorter word first would leave a stray "s" behind.
  for (std::string_view unit :
       {"_count", "_bytes", "_byte", "_seconds", "_second", "_percentage"}) {
    replaceAll(name, unit, "");
  }
  replaceAll(name, "messages_expired", "expired_messages");

  switch (element.Datatype) {
    case XBIAMO_MONITOR_HUNDREDTHS:
    case XBIAMO_MONITOR_PERCENT:
      name += "_percentage";
      break;
    case XBIAMO_MONITOR_MICROSEC:
      name += "_seconds";
      break;
    // The name states the base unit whatever the published scale is. applyInto stores the number
    // as it was published, so scaling has to happen where values are read out.
    case XBIAMO_MONITOR_MB:
    case XBIAMO_MONITOR_GB:
      name += "_bytes";
      break;
    default: {
      // Moves "_total" to the end: "put_total_messages" becomes "put_messages_total". Only names
      // without it are tested for "log_", which may stand anywhere in the name.
      if (contains(name, "_total")) {
        replaceAll(name, "_total", "");
        name += "_total";
      } else if (contains(name, "log_")) {
        name += "_bytes";
      }
      // Looks at the original description, because the unit words have already been cut from
      // `name`.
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

// Only reports: the model stays as it is, and of several duplicates the last one found is named in
// the error.
zarvo::Error checkUniqueMetricNames(const AllMetrics& model) {
  TraceScope trace("checkUniqueMetricNames");
  zarvo::Error err;
  std::unordered_set<std::string> seen;
  for (const auto& [classId, cl] : model.Classes) {
    for (const auto& [typeId, ty] : cl.Types) {
      std::string_view prefix;
      // The same element name may be used for the queue manager, for queues and for replicas,
      // since the prefix keeps them apart: "put_bytes" and "object_put_bytes" do not clash.
      if (isObjectLevel(ty)) prefix = cl.Name == kReplicaClass ? "nha_" : "object_";
      for (const auto& [elementId, el] : ty.Elements) {
        if (!seen.insert(std::string(prefix) + el.MetricName).second) {
          err = zarvo::Error::Message(
              zarvo::Format("Non-unique metric description '%s'", el.MetricName));
        }
      }
    }
  }
  return trace.exit(std::move(err));
}

zarvo::Error discoverStats(const DiscoverySettings& settings) {
  TraceScope trace("discoverStats");
  AllMetrics& model = currentMetrics();
  // Emptied before anything else, so when discovery is skipped or fails, no classes of an earlier
  // connection are left to subscribe to.
  model.Classes = {};
  if (settings.MetaPrefix.empty() && !currentConnection().usePublications) {
    trace.exitAt(1);
    return {};
  }
  zarvo::Error err = discoverClasses(settings.MetaPrefix);
  if (err.ok()) {
    const std::string& locale = globals().descriptionLocale;
    for (auto& [classId, cl] : model.Classes) {
      err = discoverTypes(cl, settings.QueueSubscriptionSelector);
      // A class whose types cannot be read is passed over and the others are still tried. Each
      // call overwrites `err`, so after the loops it holds the outcome of the last one only,
      // joined with any name clash.
      if (err.failed()) continue;
      for (auto& [typeId, ty] : cl.Types) {
        err = discoverElements(ty);
        if (err.ok() && !locale.empty()) err = discoverElementsNLS(ty, locale);
      }
    }
    err.keepLastFailure(checkUniqueMetricNames(model));
  }
  return trace.exit(std::move(err));
}

// ---------------------------------------------------------------------------
// Queue names.

namespace {

constexpr size_t kInitialReceiveBuffer = 32768;
// The longest one get waits for a reply to a command. Each new attempt after a buffer has grown
// starts the wait afresh.
constexpr int32_t kReceiveWaitMillis = 30000;

// Makes room in a receive buffer for a message that did not fit: twice the
// size (the new bytes zeroed), but no more than the largest message; false
// when it holds that much already.
bool growReceiveBuffer(std::vector<uint8_t>& buf, size_t largest) {
  // The buffer must not be empty, as twice nothing is nothing. From 32768 bytes with a largest of
  // 100000 the sizes are 65536, then 100000, then false.
  if (buf.size() >= largest) return false;
  buf.resize(std::min(buf.size() * 2, largest), 0);
  return true;
}

// The shared receive buffer, grown for a long publication, goes back to its
// size after the pass: one such publication does not keep its memory.
void releaseGrownBuffer() {
  std::vector<uint8_t>& buf = globals().sharedGetBuffer;
  if (buf.size() <= kInitialReceiveBuffer) return;
  buf.resize(kInitialReceiveBuffer);
  // May move the buffer, so no view into it may be used after this call; ProcessPublications calls
  // it only once the last publication is applied.
  buf.shrink_to_fit();
}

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
  // A reply without parameters is an answer, not a failure: queryQueueNames notes the item as one
  // that matches nothing.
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
  // Only this platform gets the extra parameter. Its replies need care too: queryQueueNames skips
  // those that are not item records.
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

// Compares exactly unless the item ends in '*', which matches any ending, even an empty one:
// "APP.*" matches "APP.A" and "APP." but not "APP". A lone "*" matches every name, and case
// counts.
bool patternMatches(std::string_view item, std::string_view name) {
  if (!item.empty() && item.back() == '*') return name.starts_with(item.substr(0, item.size() - 1));
  return item == name;
}

// Filters by the same simple patterns, not by regular expressions. An exclusion wins wherever it
// stands in the list, and a list of exclusions alone keeps everything else. "APP.*,!APP.T*" keeps
// APP.A but drops APP.T1 and SYS.B.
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

// The returned bytes are a view into the connection's status reply buffer, so they must be used up
// before the next call, which writes over them. On failure the view is empty and the length is
// still passed on.
ReceivedMessage getWithoutTruncation(zarvo::XBObject& queue) {
  TraceScope trace("getWithoutTruncation");
  std::vector<uint8_t>& buf = currentConnection().si.statusReplyBuf;
  // The starting size matters, since growReceiveBuffer doubles and could never enlarge an empty
  // buffer. The buffer keeps its grown size between calls.
  if (buf.empty()) buf.resize(kInitialReceiveBuffer);
  while (true) {
    // Made anew for every attempt, so nothing a failed get may have left in them can affect which
    // message the next one takes.
    zarvo::XBMD md = zarvo::NewXBMD();
    zarvo::XBGMO gmo = zarvo::NewXBGMO();
    gmo.Options = XBGMO_WAIT | XBGMO_NO_SYNCPOINT | XBGMO_FAIL_IF_QUIESCING | XBGMO_CONVERT;
    gmo.WaitInterval = kReceiveWaitMillis;
    traceF("getWithoutTruncation: Trying XBGET with buffer size %d gmo.Options %x md.ccsid %d",
           buf.size(), gmo.Options, md.CodedCharSetId);
    zarvo::Result<int32_t> got = queue.Get(md, gmo, buf);
    const int32_t length = got.value();
    if (got.ok()) {
      // Keeps the view within the buffer whatever length is reported: a negative one counts as 0
      // and a larger one is cut to the buffer's size.
      const size_t n = std::min(buf.size(), static_cast<size_t>(std::max(length, 0)));
      return {std::span<const uint8_t>(buf.data(), n), length, {}};
    }
    // The message stays on the queue; try again with room for it.
    if (!got.error().hasReason(XBRC_TRUNCATED_MSG_FAILED) ||
        !growReceiveBuffer(buf, kLargestMessage)) {
      trace.exitAt(1).exitF("BufSize %d Error %v", buf.size(), got.error());
      return {{}, length, std::move(got).error()};
    }
  }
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

// Sends one inquiry per item and reads its answer before sending the next, so replies need not be
// matched to requests. An item that matches nothing is only noted; an invalid pattern or a failed
// command ends the whole run.
QueueNames queryQueueNames(const std::string& patterns) {
  TraceScope trace("inquireObjects", "Type: %d Patterns: %s", OBJ_QUEUE, patterns);
  QueueNames out;
  if (patterns.empty()) {
    out.answered = true;
    trace.exitAt(1);
    return out;
  }
  connectionInfo& ci = currentConnection();
  // Removes replies left over from earlier commands, which would otherwise be taken for the answer
  // to the first item.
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
      // Here replies of other types come as well, so the loop reads on until an item record
      // arrives; on other platforms the first reply is the answer.
      if (ci.si.platform == XBPL_VANTOR && header->Type != XBCFT_XR_ITEM) continue;
      if (!replyNames(reply.bytes, *header, out.names)) missing.push_back(item);
      break;
    }
    if (err.failed()) break;
  }
  // Set before the error for missing items is made: "no such queue" is a full answer. For
  // "APP.A,GONE" with only APP.A defined, `names` holds APP.A, `answered` is true and `err` still
  // reports GONE.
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

// The result can carry names and an error at once, so a caller that looks only at the error loses
// the names that were found.
zarvo::Result<std::vector<std::string>> inquireObjectsWithFilter(const std::string& patterns) {
  QueueNames found = queryQueueNames(patterns);
  return {std::move(found.names), std::move(found.err)};
}

zarvo::Error discoverQueues(const std::string& patterns, QueuePass pass) {
  TraceScope trace("discoverQueues", "Patterns: %s", patterns);
  connectionInfo& ci = currentConnection();
  const bool exclusions = contains(patterns, "!");
  // Exclusions are not part of the inquiry: a list that has any asks for every local queue and is
  // filtered here afterwards.
  auto [names, err, answered] = queryQueueNames(exclusions ? "*" : patterns);
  if (exclusions && err.ok()) names = FilterRegExp(patterns, names);
  ci.localSlashWarning = false;
  ObjTable& queues = globals().queueObjects;
  if (pass == QueuePass::kAgain) {
    if (!answered) {
      // A part of the answer is no ground to drop the queues of the rest.
      return trace.exitAt(2).exit(std::move(err));
    }
    // Marks every known queue as gone; the loop below marks those found again. The entries stay
    // for now, because subscribeObjects needs them to close their subscriptions.
    for (auto& [name, info] : queues) info.exists = false;
  }
  if (names.empty()) {
    return trace.exitAt(1).exit(std::move(err));
  }
  for (const std::string& raw : names) {
    const std::string name = std::string(trimBlanks(raw));
    // Below level 930 such a name cannot be part of a topic. It is reported
    // once per connection and left out of every pass.
    if (contains(name, "/") && ci.si.commandLevel < 930) {
      if (!ci.globalSlashWarning) {
        ci.localSlashWarning = true;
        logError("Warning: Cannot subscribe to queue containing '/': %s", name);
      }
      continue;
    }
    // A queue already known keeps its entry with its other fields. The depth limit goes back to
    // the default until the inquiry below supplies the real one.
    ObjInfo& info = queues[name];
    info.exists = true;
    info.AttrMaxDepth = kDefaultMaxDepth;
  }
  // The attributes give the queues' labels (usage, description, cluster),
  // which published values need as much as status does.
  if (!exclusions) {
    (void)inquireQueueAttributes(patterns);
  } else {
    // A list with exclusions cannot be used for the attribute inquiry, so it is made queue by
    // queue. The names are copied first so that the table is not being walked while the inquiries
    // run.
    std::vector<std::string> known;
    for (const auto& [name, info] : queues) {
      if (!name.empty()) known.push_back(name);
    }
    for (const std::string& name : known) (void)inquireQueueAttributes(name);
  }
  // Raised only after the loop, so the first pass that meets such names reports each of them and
  // later passes stay quiet.
  if (ci.localSlashWarning) ci.globalSlashWarning = true;
  // Names were found: a failure of part of the inquiry is traced, not returned.
  (void)trace.exit(std::move(err));
  return {};
}

// Returns "-" for an unknown kind, an unknown name or a blank description, so a label made from it
// is never empty. For the queue manager the name is ignored.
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

// ---------------------------------------------------------------------------
// Discovery and subscriptions.

zarvo::Error checkHandleLimit(const connectionInfo& ci, size_t queueCount) {
  // For 10 monitored queues 5 * 10 + 30 = 80 handles are needed. The check is skipped when durable
  // subscriptions or no publications are used.
  const int64_t needed = 5 * static_cast<int64_t>(queueCount) + 30;
  if (!ci.durableSubPrefix.empty() || !ci.usePublications || ci.si.maxHandles >= needed) return {};
  return zarvo::Error::Message(zarvo::Format(
      "MAXHANDS attribute on queue manager needs increasing. Current value = %d. Recommended "
      "minimum based on number of monitored queues = %d",
      ci.si.maxHandles, needed));
}

// True when the selector leaves out the queue types that bring the depth: "PUT" gives true,
// "PUT,GENERAL" and an empty selector give false. It is a plain text search, so any text
// containing "GET" counts.
bool depthFromStatusFor(std::string_view selector) {
  return !selector.empty() && !contains(selector, "GENERAL") && !contains(selector, "GET");
}

namespace {

// The topic of one object of an object-level type.
std::string objectTopic(const MonType& ty, const std::string& name, int32_t commandLevel) {
  std::string topicName = name;
  // A '/' would add a level to the topic, so from level 930 on "A/B" is written as "A&B". The
  // table and the subscription map keep the real name.
  if (commandLevel > 929) std::replace(topicName.begin(), topicName.end(), '/', '&');
  std::string topic = ty.ObjectTopic;
  // Relies on the caller having checked isObjectLevel: without a "%s" find gives npos and replace
  // throws.
  topic.replace(topic.find("%s"), 2, topicName);
  return topic;
}

// One subscription to the publication reply queue.
zarvo::Result<XBTopicDescriptor> subscribeToReplyQueue(const std::string& topic, bool durable) {
  // Passes on a copy, so the subscribe call cannot assign to the reply queue object the connection
  // keeps.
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
    // A literal queue list can add an entry with an empty name, see discoverAndSubscribe; it has
    // no topic to subscribe to.
    if (name.empty()) continue;
    const auto it = ty.subHobj.find(name);
    if (it == ty.subHobj.end()) {
      zarvo::Result<XBTopicDescriptor> sub = subscribeToReplyQueue(
          objectTopic(ty, name, ci.si.commandLevel), !ci.durableSubPrefix.empty());
      last = sub.error();
      // A failed subscription is not stored, so the next rediscovery tries this object again.
      if (sub.ok()) {
        ty.subHobj.insert_or_assign(name, std::move(sub).value());
        // Makes publicationKey drop this queue's publications until ProcessPublications has
        // finished a whole pass.
        info.firstCollection = true;
      }
    } else if (!info.exists) {
      logDebug("Closing subscription %+v %s for %s", it->second, it->second.topic, name);
      it->second.unsubscribe();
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
    // Replicas are kept in a table of their own; compared with the queue table, all of them would
    // look gone.
    if (cl.Name == kReplicaClass) continue;
    for (auto& [typeId, ty] : cl.Types) {
      if (!isObjectLevel(ty)) continue;
      // The names are gathered first because erasing while walking the same map could break the
      // walk.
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
      // Stops at the first type whose last subscription failed. Subscriptions made before it stay
      // open and recorded, so a later call goes on from there instead of opening them twice.
      if (last.failed()) {
        return trace.exitAt(1).exit(zarvo::Error::Message(
            zarvo::Format("Error subscribing to %s: %v", ty.ObjectTopic, last)));
      }
    }
  }
  return {};
}

// Each step runs only if the one before succeeded: the model (first time only), the queues, the
// handle limit, the subscriptions. The choice of where the depth comes from is made even after a
// failure.
zarvo::Error discoverAndSubscribe(const DiscoverySettings& settings, bool redo) {
  TraceScope trace("discoverAndSubscribe", "Redo: %v", redo);
  connectionInfo& ci = currentConnection();
  ObjTable& queues = globals().queueObjects;
  zarvo::Error err;
  if (!redo) err = discoverStats(settings);
  if (err.ok()) {
    if (settings.CheckQueueList) {
      err = discoverQueues(settings.QueueList, redo ? QueuePass::kAgain : QueuePass::kFirst);
    } else {
      // The list is taken literally, without asking the queue manager: names are not checked and
      // '*' has no special meaning. Queues no longer listed stay marked as gone.
      for (auto& [name, info] : queues) info.exists = false;
      std::string_view list = settings.QueueList;
      while (true) {
        const size_t comma = list.find(',');
        ObjInfo literal;
        literal.exists = true;
        // An empty list or a trailing comma adds an entry with an empty name, which also counts in
        // the handle check below; subscribeObjects skips it.
        queues.insert_or_assign(std::string(trimBlanks(list.substr(0, comma))), literal);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    }
  }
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
  // Set before the work starts and whatever its outcome: it tells VerifyConfig that discovery was
  // called, not that it succeeded.
  currentConnection().discoveryDone = true;
  g.queueObjects = {};
  ObjInfo all;
  // Without this, subscribeObjects would close the replica subscription again on the next
  // rediscovery.
  all.exists = true;
  g.replicaObjects = {{std::string(kAllReplicas), all}};
  return trace.exit(discoverAndSubscribe(settings, false));
}

zarvo::Error RediscoverAndSubscribe(const DiscoverySettings& settings) {
  TraceScope trace("RediscoverAndSubscribe");
  ObjTable& queues = globals().queueObjects;
  currentConnection().discoveryDone = true;
  zarvo::Error err = discoverAndSubscribe(settings, true);
  // Entries go only after createSubscriptions has had the chance to close the subscriptions of
  // queues marked as gone. The next call closes those it did not reach because a step failed or it
  // stopped early. If the queue manager gave no full answer, no marks were changed and nothing is
  // dropped.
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
  // Filled apart from the live table, which then takes over the whole result, so objects that are
  // gone need no marking. The table is replaced even when the inquiry fails.
  ObjTable found;
  zarvo::Error err = inquireObjectAttributes(kind, patterns, found);
  std::erase_if(found, [](const auto& e) { return !e.second.exists; });
  *table = std::move(found);
  return trace.exit(std::move(err));
}

// Checks in rising order of weight, each finding replacing the one before, so only the last is
// returned: 1 is a warning, 2 an error.
ConfigFinding verifyFindings(const connectionInfo& ci, const ReplyQueueFacts& q, size_t queueCount,
                             size_t channelCount) {
  const std::string& replyQ = ci.si.replyQBaseName;
  const int64_t d = q.maxDepth;
  ConfigFinding finding;
  // For 10 queues the suggested depth is 30 * 10 + 120 = 420; for 100 channels the figure further
  // down is 120. A depth equal to the figure is enough.
  const int64_t forQueues = 30 * static_cast<int64_t>(queueCount) + 120;
  if (d < forQueues && ci.usePublications) {
    finding = {1, zarvo::Error::Message(zarvo::Format(
                      "Warning: Maximum queue depth on %s may be too low. Current value = %d. "
                      "Suggested depth based on queue count is at least %d",
                      replyQ, d, forQueues))};
  }
  const int64_t forChannels = static_cast<int64_t>(channelCount) + 20;
  if (channelCount > 0 && d < forChannels) {
    finding = {1, zarvo::Error::Message(zarvo::Format(
                      "Warning: Maximum queue depth on %s may be too low. Current value = %d. "
                      "Suggested depth based on channel count is at least %d\n",
                      replyQ, d, forChannels))};
  }
  const std::string& replyQ2 = ci.si.replyQ2BaseName;
  // Applies only when one reply queue serves both purposes, that is when the second name is empty
  // or the same as the first.
  if ((replyQ2.empty() || replyQ2 == replyQ) && q.definitionType == XBQDT_PREDEFINED) {
    finding = {2, zarvo::Error::Message(zarvo::Format(
                      "Error: ReplyQ parameter %s must refer to a MODEL queue,", replyQ))};
  }
  return finding;
}

// Has to follow discovery, because the depth checks use the sizes of the queue and channel tables
// it fills.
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
    // A failed inquiry comes back with severity 0, so a caller has to look at the error as well as
    // the number.
    return {0, trace.exitAt(2).exit(inquired.error())};
  }
  const zarvo::XBAttrMap& attrs = inquired.value();
  const LibraryState& g = globals();
  ConfigFinding finding = verifyFindings(
      ci, {zarvo::AttrInt(attrs, XBIA_MAX_Q_DEPTH), zarvo::AttrInt(attrs, XBIA_DEFINITION_TYPE)},
      g.queueObjects.size(), g.channelObjects.size());
  (void)trace.exit(finding.err);
  return finding;
}

// ---------------------------------------------------------------------------
// Publications.

namespace {

// What a publication names its object as.
enum class ObjectKind { kNone, kQueue, kTopic, kReplica };

// The key a publication's values go under, or false when they are dropped.
bool publicationKey(ObjectKind kind, std::string_view name, std::string& key) {
  const LibraryState& g = globals();
  switch (kind) {
    case ObjectKind::kNone:
      key = kSelf;
      return true;
    case ObjectKind::kQueue: {
      const auto it = g.queueObjects.find(name);
      // Drops values of queues not monitored, of queues marked as gone, and of queues subscribed
      // to since the last complete pass.
      if (it == g.queueObjects.end() || it->second.firstCollection || !it->second.exists) {
        return false;
      }
      key = name;
      return true;
    }
    case ObjectKind::kReplica: {
      const auto it = g.replicaObjects.find(name);
      // Unlike a queue, an instance missing from the table is accepted: the table holds only the
      // entry for all replicas, not the instance names.
      if (it != g.replicaObjects.end() && it->second.firstCollection) return false;
      key = kReplicaKeyPrefix;
      key += name;
      return true;
    }
    case ObjectKind::kTopic:
      // No key kind exists for topics.
      return false;
  }
  return false;
}

// This overload and the next let applyInto work on both forms of a decoded message. The result is
// a view, valid only while the parameter is unchanged.
std::span<const int64_t> integersOf(const zarvo::PCFParameter& p) {
  return p.Int64Value;
}
std::span<const int64_t> integersOf(const zarvo::PCFRecord& p) {
  return p.Int64Values();
}

// Applies one publication of processing pass `pass`.
template <typename Parameter>
void applyInto(std::span<const Parameter> params, PublicationScratch& s, uint64_t pass) {
  std::optional<int32_t> classId, typeId;
  ObjectKind kind = ObjectKind::kNone;
  std::string_view name;
  // Values are gathered first and stored after the loop, since class, type and object name may
  // come after them in the message.
  s.values.clear();
  for (const Parameter& p : params) {
    switch (p.Parameter) {
      case XBIAMO_MONITOR_CLASS:
        classId = static_cast<int32_t>(integersOf(p).empty() ? 0 : integersOf(p)[0]);
        break;
      case XBIAMO_MONITOR_TYPE:
        typeId = static_cast<int32_t>(integersOf(p).empty() ? 0 : integersOf(p)[0]);
        break;
      // These must be named here: the default branch takes any other number for the value of an
      // element whose id is the parameter's number.
      case XBIAMO_MONITOR_FLAGS:
      case XBIAMO64_MONITOR_INTERVAL:
      case XBIACF_OBJECT_TYPE:
      case XBCA_Q_MGR_NAME:
        break;
      case XBCA_Q_NAME:
        kind = ObjectKind::kQueue;
        name = trimBlanks(firstString(p));
        break;
      case XBCA_TOPIC_NAME:
        kind = ObjectKind::kTopic;
        name = trimBlanks(firstString(p));
        break;
      case XBCACF_NHA_INSTANCE_NAME:
        kind = ObjectKind::kReplica;
        name = trimBlanks(firstString(p));
        break;
      default: {
        const std::span<const int64_t> ints = integersOf(p);
        if (ints.empty()) break;
        const auto same = std::find_if(s.values.begin(), s.values.end(),
                                       [&](const auto& v) { return v.first == p.Parameter; });
        // If an element occurs twice in one message the later value counts; adding happens only
        // between messages.
        if (same != s.values.end()) {
          same->second = ints[0];
        } else {
          s.values.emplace_back(p.Parameter, ints[0]);
        }
        break;
      }
    }
  }
  if (!classId || !typeId || s.values.empty()) return;
  AllMetrics& model = currentMetrics();
  const auto cl = model.Classes.find(*classId);
  if (cl == model.Classes.end()) return;
  const auto ty = cl->second.Types.find(*typeId);
  if (ty == cl->second.Types.end()) return;
  if (!publicationKey(kind, name, s.key)) return;
  // The object's first publication of this type in this pass replaces what
  // an earlier pass left; the intervals published within one pass add up.
  const auto [storedIn, fresh] = ty->second.storedIn.slot(s.key);
  // For a delta element, 10 and 5 published in pass 7 are stored as 15, and a 4 in pass 8 replaces
  // them. Elements of other data types keep the latest value.
  const bool samePass = !fresh && *storedIn == pass;
  *storedIn = pass;
  for (const auto& [id, value] : s.values) {
    const auto el = ty->second.Elements.find(id);
    if (el == ty->second.Elements.end()) continue;
    const auto [stored, added] = el->second.Values.slot(s.key);
    // A slot just added has nothing to add to, even when the key was already stored for this type
    // in the same pass.
    if (!added && samePass && el->second.Datatype == XBIAMO_MONITOR_DELTA) {
      *stored += value;
    } else {
      *stored = value;
    }
  }
}

// Whether the values of `key` of a type belong to an object that is gone:
// a queue no longer monitored, or an object without a publication since the
// previous rediscovery.
bool valuesGone(const MonClass& cl, const MonType& ty, const std::string& key, uint64_t storedIn,
                uint64_t passAtRediscovery) {
  // If the last rediscovery came after pass 12, a key last stored in pass 12 or before is gone
  // now, and one stored in pass 13 stays.
  if (storedIn <= passAtRediscovery) return true;
  const bool queue = isObjectLevel(ty) && cl.Name != kReplicaClass;
  return queue && !globals().queueObjects.contains(key);
}

}  // namespace

// Call it once before the publications of a pass are applied: applyInto adds up deltas under one
// number and starts afresh under the next.
void beginPublicationPass() {
  ++currentConnection().publicationPass;
}

void forgetPublishedValuesGone() {
  TraceScope trace("forgetPublishedValuesGone");
  connectionInfo& ci = currentConnection();
  std::vector<std::string> gone;
  for (auto& [classId, cl] : currentMetrics().Classes) {
    for (auto& [typeId, ty] : cl.Types) {
      gone.clear();
      // Keys are gathered before anything is erased from the map being walked, and then leave both
      // storedIn and every element, so the two stay in step.
      for (const auto& [key, pass] : ty.storedIn) {
        if (valuesGone(cl, ty, key, pass, ci.passAtRediscovery)) gone.push_back(key);
      }
      for (const std::string& key : gone) {
        ty.storedIn.erase(key);
        for (auto& [elementId, el] : ty.Elements) el.Values.erase(key);
      }
    }
  }
  // Set last, because the walk above still needs the number from the previous rediscovery.
  ci.passAtRediscovery = ci.publicationPass;
}

void applyPublication(const std::vector<zarvo::PCFParameter>& params) {
  connectionInfo& ci = currentConnection();
  applyInto(std::span<const zarvo::PCFParameter>(params), ci.publicationScratch,
            ci.publicationPass);
}

void applyPublication(std::span<const zarvo::PCFRecord> params) {
  connectionInfo& ci = currentConnection();
  applyInto(params, ci.publicationScratch, ci.publicationPass);
}

// Fills `records` from the front and never shrinks it, so their memory is reused from message to
// message. Only the first `*count` entries belong to this message; those after it are left from
// earlier ones.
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
    if (*count == records.size()) records.emplace_back();
    offset += zarvo::ReadPCFParameterInto(bytes.subspan(offset), &records[*count]);
    ++*count;
  }
  return header->Control == XBCFC_LAST;
}

// Returns the next publication or the error that ended the search, "no message" included. One
// longer than `largest` is removed and skipped, as it would otherwise stay at the head of the
// queue and stop every pass.
zarvo::Result<std::span<const uint8_t>> receivePublication(size_t largest) {
  std::vector<uint8_t>& buf = globals().sharedGetBuffer;
  while (true) {
    zarvo::Result<std::span<const uint8_t>> got = getMessage(false);
    if (!got.error().hasReason(XBRC_TRUNCATED_MSG_FAILED)) return got;
    // The publication did not fit and stays on the queue: again with room
    // for it, or, past the largest, it is taken off the queue and skipped.
    if (growReceiveBuffer(buf, largest)) continue;
    zarvo::XBMD md = zarvo::NewXBMD();
    zarvo::XBGMO gmo = zarvo::NewXBGMO();
    // With truncation accepted and no buffer at all, the get takes the message off the queue
    // without its data.
    gmo.Options =
        XBGMO_NO_SYNCPOINT | XBGMO_ACCEPT_TRUNCATED_MSG | XBGMO_FAIL_IF_QUIESCING | XBGMO_CONVERT;
    zarvo::Result<int32_t> removed =
        currentConnection().si.replyQObj.Get(md, gmo, std::span<uint8_t>());
    // Tests for a failed completion rather than for any error, because a truncated message that
    // was removed is reported as a warning.
    if (removed.error().compCode() == XBCC_FAILED) return std::move(removed).error();
    logWarn("Skipped a publication of %d bytes: longer than the largest of %d bytes",
            removed.value(), largest);
  }
}

zarvo::Error ProcessPublications() {
  TraceScope trace("ProcessPublications");
  connectionInfo& ci = currentConnection();
  ci.publicationCount = 0;
  if (!ci.usePublications) {
    trace.exitAt(1);
    return {};
  }
  // The keys of values that no pass stores any more are forgotten.
  for (auto& [id, cl] : currentMetrics().Classes) cl.valueKeys->sweep();
  beginPublicationPass();
  // Kept with the connection, so the records' memory serves all passes.
  std::vector<zarvo::PCFRecord>& records = ci.publicationScratch.records;
  while (true) {
    zarvo::Result<std::span<const uint8_t>> got = receivePublication();
    if (got.failed()) {
      const zarvo::Error& err = got.error();
      // An empty queue is the normal end of a pass. After any other failure the function leaves
      // before the firstCollection flags are cleared, so new queues stay left out until a pass
      // completes; what was applied so far remains.
      if (err.compCode() == XBCC_FAILED && !err.hasReason(XBRC_NO_MSG_AVAILABLE)) {
        releaseGrownBuffer();
        return trace.exitAt(2).exit(err);
      }
      break;
    }
    // Counts every message received, including those applyInto drops.
    ci.publicationCount++;
    size_t count = 0;
    parsePCFResponse(got.value(), records, &count);
    applyPublication(std::span<const zarvo::PCFRecord>(records.data(), count));
  }
  // Cleared only after the queue is drained, so everything a new queue published up to this pass
  // is left out and its values begin with the next one.
  for (auto& [name, info] : globals().queueObjects) info.firstCollection = false;
  releaseGrownBuffer();
  return {};
}

}  // namespace xbmetric
