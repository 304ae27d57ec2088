#include "xbmetric/publications.h"

#include <algorithm>
#include <optional>

#include "xbmetric/base/patterns.h"
#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "xbmetric/metadata.h"
#include "xbmetric/status.h"

namespace xbmetric {

namespace {

// The shared receive buffer, grown for a long publication, goes back to its
// size after the pass: one such publication does not keep its memory.
void releaseGrownBuffer() {
  std::vector<uint8_t>& buf = globals().sharedGetBuffer;
  if (buf.size() <= kInitialReceiveBuffer) return;
  buf.resize(kInitialReceiveBuffer);
  buf.shrink_to_fit();
}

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
      if (it == g.queueObjects.end() || it->second.firstCollection || !it->second.exists) {
        return false;
      }
      key = name;
      return true;
    }
    case ObjectKind::kReplica: {
      const auto it = g.replicaObjects.find(name);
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
  s.values.clear();
  for (const Parameter& p : params) {
    switch (p.Parameter) {
      case XBIAMO_MONITOR_CLASS:
        classId = static_cast<int32_t>(integersOf(p).empty() ? 0 : integersOf(p)[0]);
        break;
      case XBIAMO_MONITOR_TYPE:
        typeId = static_cast<int32_t>(integersOf(p).empty() ? 0 : integersOf(p)[0]);
        break;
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
  const bool samePass = !fresh && *storedIn == pass;
  *storedIn = pass;
  for (const auto& [id, value] : s.values) {
    const auto el = ty->second.Elements.find(id);
    if (el == ty->second.Elements.end()) continue;
    const auto [stored, added] = el->second.Values.slot(s.key);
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
  if (storedIn <= passAtRediscovery) return true;
  const bool queue = isObjectLevel(ty) && cl.Name != kReplicaClass;
  return queue && !globals().queueObjects.contains(key);
}

// A pass that read as many publications as the publication reply queue
// holds found it full (the exporter alone reads it): what the queue manager
// published meanwhile was not delivered, and the figures of those objects
// are missing from this collection. Said once per pass.
void reportFullPublicationQueue(const connectionInfo& ci) {
  const int32_t depth = ci.si.replyQMaxDepth;
  if (depth <= 0 || ci.publicationCount < depth) return;
  logError(
      "Publications lost: the publication reply queue %s was full at its maximum depth of %d; "
      "what was published beyond it is missing from this collection (raise MAXDEPTH of %s to "
      "hold the publications of a statistics interval)",
      trimBlanks(ci.si.replyQObj.Name), depth, ci.si.replyQBaseName);
}

}  // namespace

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
      for (const auto& [key, pass] : ty.storedIn) {
        if (valuesGone(cl, ty, key, pass, ci.passAtRediscovery)) gone.push_back(key);
      }
      for (const std::string& key : gone) {
        ty.storedIn.erase(key);
        for (auto& [elementId, el] : ty.Elements) el.Values.erase(key);
      }
    }
  }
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
    gmo.Options =
        XBGMO_NO_SYNCPOINT | XBGMO_ACCEPT_TRUNCATED_MSG | XBGMO_FAIL_IF_QUIESCING | XBGMO_CONVERT;
    zarvo::Result<int32_t> removed =
        currentConnection().si.replyQObj.Get(md, gmo, std::span<uint8_t>());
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
  std::vector<zarvo::PCFRecord>& records = ci.publicationScratch.records;
  while (true) {
    zarvo::Result<std::span<const uint8_t>> got = receivePublication();
    if (got.failed()) {
      const zarvo::Error& err = got.error();
      if (err.compCode() == XBCC_FAILED && !err.hasReason(XBRC_NO_MSG_AVAILABLE)) {
        releaseGrownBuffer();
        return trace.exitAt(2).exit(err);
      }
      break;
    }
    ci.publicationCount++;
    size_t count = 0;
    parsePCFResponse(got.value(), records, &count);
    applyPublication(std::span<const zarvo::PCFRecord>(records.data(), count));
  }
  for (auto& [name, info] : globals().queueObjects) info.firstCollection = false;
  releaseGrownBuffer();
  reportFullPublicationQueue(ci);
  return {};
}

}  // namespace xbmetric
