// qmgr_attributes.cpp - inquiring and setting the attributes of the queue
// manager object and of queues.
#include "qmgr.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "attrs.h"
#include "qmgr_internal.h"
#include "util.h"

namespace xbqm {

namespace {

// What an inquiry reads: the queue manager object, or one queue as it is now.
struct Inquired {
  const QMgrInfo& qm;
  int32_t maxMsgLength;    // the queue manager's
  const QueueInfo* queue;  // null for the queue manager object
};

// One attribute that a kind of object answers: its selector and how its
// value is read. `live` marks the live figures of a queue, which a model
// queue has none of.
struct IntAttribute {
  int32_t selector;
  int32_t (*read)(const Inquired&);
  bool live = false;
};
struct CharAttribute {
  int32_t selector;
  std::string (*read)(const Inquired&);
};

// clang-format off
constexpr IntAttribute kQMgrInts[] = {
    {XBIA_COMMAND_LEVEL,     [](const Inquired& o) { return o.qm.commandLevel; }},
    {XBIA_PLATFORM,          [](const Inquired& o) { return o.qm.platform; }},
    {XBIA_MAX_HANDLES,       [](const Inquired& o) { return o.qm.maxHandles; }},
    {XBIA_PERFORMANCE_EVENT, [](const Inquired& o) { return o.qm.performanceEvent; }},
    {XBIA_MAX_CHANNELS,      [](const Inquired& o) { return o.qm.maxChannels; }},
    {XBIA_ACTIVE_CHANNELS,   [](const Inquired& o) { return o.qm.activeChannels; }},
    {XBIA_TCP_CHANNELS,      [](const Inquired& o) { return o.qm.tcpChannels; }},
    {XBIA_MAX_MSG_LENGTH,    [](const Inquired& o) { return o.maxMsgLength; }},
    {XBIA_CODED_CHAR_SET_ID, [](const Inquired&) { return 1208; }},
};
constexpr CharAttribute kQMgrChars[] = {
    {XBCA_Q_MGR_NAME,           [](const Inquired& o) { return o.qm.name; }},
    {XBCA_Q_MGR_DESC,           [](const Inquired& o) { return o.qm.description; }},
    {XBCA_COMMAND_INPUT_Q_NAME, [](const Inquired& o) { return o.qm.commandQueue; }},
    {XBCA_DEAD_LETTER_Q_NAME,   [](const Inquired& o) { return o.qm.deadLetterQueue; }},
    {XBCA_Q_MGR_IDENTIFIER,     [](const Inquired& o) { return o.qm.identifier; }},
    {XBCA_VERSION,              [](const Inquired&) { return std::string("09040000"); }},
};
constexpr IntAttribute kQueueInts[] = {
    {XBIA_Q_TYPE,            [](const Inquired& o) { return o.queue->def.type; }},
    {XBIA_DEFINITION_TYPE,   [](const Inquired& o) { return o.queue->def.definitionType; }},
    {XBIA_USAGE,             [](const Inquired& o) { return o.queue->def.usage; }},
    {XBIA_MAX_Q_DEPTH,       [](const Inquired& o) { return o.queue->def.maxDepth; }},
    {XBIA_MAX_MSG_LENGTH,    [](const Inquired& o) { return o.queue->def.maxMsgLength; }},
    {XBIA_DEF_PERSISTENCE,   [](const Inquired& o) { return o.queue->def.defPersistence; }},
    {XBIA_INHIBIT_GET,       [](const Inquired& o) { return o.queue->def.getInhibited ? 1 : 0; }},
    {XBIA_INHIBIT_PUT,       [](const Inquired& o) { return o.queue->def.putInhibited ? 1 : 0; }},
    {XBIA_QSG_DISP,          [](const Inquired&) { return XBQSGD_Q_MGR; }},
    {XBIA_CURRENT_Q_DEPTH,   [](const Inquired& o) { return o.queue->currentDepth; }, true},
    {XBIA_OPEN_INPUT_COUNT,  [](const Inquired& o) { return o.queue->openInputCount; }, true},
    {XBIA_OPEN_OUTPUT_COUNT, [](const Inquired& o) { return o.queue->openOutputCount; }, true},
};
constexpr CharAttribute kQueueChars[] = {
    {XBCA_Q_NAME,        [](const Inquired& o) { return o.queue->def.name; }},
    {XBCA_Q_DESC,        [](const Inquired& o) { return o.queue->def.description; }},
    {XBCA_CLUSTER_NAME,  [](const Inquired& o) { return o.queue->def.clusterName; }},
    {XBCA_CREATION_DATE, [](const Inquired& o) { return FormatLocalDate(o.queue->created); }},
    {XBCA_CREATION_TIME, [](const Inquired& o) { return FormatLocalTime(o.queue->created); }},
    {XBCA_TRIGGER_DATA,  [](const Inquired& o) { return o.queue->def.triggerData; }},
};
// clang-format on

// What a kind of object answers; topics and subscriptions answer nothing.
struct AttributeTables {
  std::span<const IntAttribute> ints;
  std::span<const CharAttribute> chars;
};
AttributeTables AttributesOf(Handle::Kind kind) {
  switch (kind) {
    case Handle::Kind::kQMgr:
      return {kQMgrInts, kQMgrChars};
    case Handle::Kind::kQueue:
      return {kQueueInts, kQueueChars};
    case Handle::Kind::kTopic:
    case Handle::Kind::kSub:
      break;
  }
  return {};
}

template <typename Attribute>
const Attribute* Find(std::span<const Attribute> table, int32_t selector) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const Attribute& a) { return a.selector == selector; });
  return it == table.end() ? nullptr : &*it;
}

// The reason an inquiry of `selectors` fails before anything is read, or
// XBRC_NONE.
Reason CheckInquiry(const Handle& h, const std::vector<int32_t>& selectors, int32_t intCount,
                    int32_t charLength) {
  if ((h.options & XBOO_INQUIRE) == 0 && h.kind != Handle::Kind::kSub) {
    return XBRC_NOT_OPEN_FOR_INQUIRE;
  }
  if (selectors.size() > 256) return XBRC_SELECTOR_COUNT_ERROR;
  if (intCount < 0) return XBRC_INT_ATTR_COUNT_ERROR;
  if (charLength < 0) return XBRC_CHAR_ATTR_LENGTH_ERROR;
  return XBRC_NONE;
}

// An unknown selector fails the whole call, before anything is answered.
bool KnownSelectors(const std::vector<int32_t>& selectors) {
  return std::all_of(selectors.begin(), selectors.end(), [](int32_t s) {
    return IsIntSelector(s) ? KnownIntSelector(s) : IsCharSelector(s) && CharAttrLength(s) != 0;
  });
}

// Appends the value of every integer selector in order, -1 for one that the
// object does not answer. False when there was such a selector.
bool AnswerInts(std::span<const IntAttribute> table, const Inquired& o,
                const std::vector<int32_t>& selectors, std::vector<int32_t>* ints) {
  bool all = true;
  for (int32_t s : selectors) {
    if (!IsIntSelector(s)) continue;
    const IntAttribute* a = Find(table, s);
    if (a && a->live && o.queue->def.type == XBQT_MODEL) a = nullptr;
    all = all && a != nullptr;
    ints->push_back(a ? a->read(o) : -1);
  }
  return all;
}

// Appends the text of every character selector in order, blank-padded to its
// length, blanks for one that the object does not answer. False when there
// was such a selector.
bool AnswerChars(std::span<const CharAttribute> table, const Inquired& o,
                 const std::vector<int32_t>& selectors, std::string* chars) {
  bool all = true;
  for (int32_t s : selectors) {
    if (!IsCharSelector(s)) continue;
    const CharAttribute* a = Find(table, s);
    all = all && a != nullptr;
    std::string field = a ? a->read(o) : std::string();
    field.resize(static_cast<size_t>(CharAttrLength(s)), ' ');
    chars->append(field);
  }
  return all;
}

// Cuts `*v` to `room`; true when it was longer.
template <typename V>
bool Cut(V* v, int32_t room) {
  if (static_cast<int32_t>(v->size()) <= room) return false;
  v->resize(static_cast<size_t>(room));
  return true;
}

}  // namespace

Reason QueueManagerCore::Inq(Conn& c, int32_t hobj, const std::vector<int32_t>& selectors,
                             int32_t intCount, int32_t charLength, std::vector<int32_t>* ints,
                             std::string* chars) {
  Lock lk(mu_);
  auto fail = [&](Reason r) {
    ++act_.inquiresFailed;
    return r;
  };
  auto it = c.handles.find(hobj);
  if (it == c.handles.end()) return fail(XBRC_HOBJ_ERROR);
  Handle& h = it->second;
  if (Reason r = CheckInquiry(h, selectors, intCount, charLength); r != XBRC_NONE) return fail(r);
  ints->clear();
  chars->clear();
  if (!KnownSelectors(selectors)) return fail(XBRC_SELECTOR_ERROR);
  QueueInfo qi;
  if (h.kind == Handle::Kind::kQueue) qi = InfoLocked(*h.queue);
  const Inquired object{qm_, maxMsgLength_, h.kind == Handle::Kind::kQueue ? &qi : nullptr};
  const AttributeTables tables = AttributesOf(h.kind);
  Reason warn = XBRC_NONE;
  if (!AnswerInts(tables.ints, object, selectors, ints)) warn = XBRC_SELECTOR_NOT_FOR_TYPE;
  if (!AnswerChars(tables.chars, object, selectors, chars)) warn = XBRC_SELECTOR_NOT_FOR_TYPE;
  ++act_.inquires;
  if (h.kind == Handle::Kind::kQueue) ++h.queue->act.inquires;
  if (Cut(ints, intCount)) warn = XBRC_INT_ATTR_COUNT_TOO_SMALL;
  if (Cut(chars, charLength)) warn = XBRC_CHAR_ATTRS_TOO_SHORT;
  return warn;
}

namespace {

// The attributes of a local queue that a set may change.
bool SettableInt(int32_t s) {
  return s == XBIA_INHIBIT_GET || s == XBIA_INHIBIT_PUT;
}
bool SettableChar(int32_t s) {
  return s == XBCA_TRIGGER_DATA;
}

// A character attribute as the application wrote it: up to the first NUL,
// without trailing blanks.
std::string CharValue(std::string_view field) {
  return TrimRight(field.substr(0, std::min(field.find('\0'), field.size())));
}

}  // namespace

Reason QueueManagerCore::Set(Conn& c, int32_t hobj, const std::vector<int32_t>& selectors,
                             const std::vector<int32_t>& ints, const std::string& chars) {
  Lock lk(mu_);
  auto fail = [&](Reason r) {
    ++act_.setsFailed;
    return r;
  };
  auto it = c.handles.find(hobj);
  if (it == c.handles.end()) return fail(XBRC_HOBJ_ERROR);
  Handle& h = it->second;
  if ((h.options & XBOO_SET) == 0) return fail(XBRC_NOT_OPEN_FOR_SET);
  if (selectors.empty() || selectors.size() > 256) return fail(XBRC_SELECTOR_COUNT_ERROR);
  // Every selector and value is checked before anything changes.
  size_t ni = 0;
  size_t charLength = 0;
  for (int32_t s : selectors) {
    if (h.kind != Handle::Kind::kQueue) return fail(XBRC_SELECTOR_ERROR);
    if (SettableChar(s)) {
      charLength += static_cast<size_t>(CharAttrLength(s));
      continue;
    }
    if (!SettableInt(s)) return fail(XBRC_SELECTOR_ERROR);
    if (ni >= ints.size()) return fail(XBRC_INT_ATTR_COUNT_ERROR);
    int32_t v = ints[ni++];
    if (v != 0 && v != 1) return fail(XBRC_INHIBIT_VALUE_ERROR);
  }
  if (chars.size() < charLength) return fail(XBRC_CHAR_ATTR_LENGTH_ERROR);
  ni = 0;
  size_t offset = 0;
  QueueDef& def = h.queue->def;
  for (int32_t s : selectors) {
    if (SettableChar(s)) {
      const auto n = static_cast<size_t>(CharAttrLength(s));
      def.triggerData = CharValue(std::string_view(chars).substr(offset, n));
      offset += n;
      continue;
    }
    int32_t v = ints[ni++];
    if (s == XBIA_INHIBIT_GET) def.getInhibited = v == 1;
    if (s == XBIA_INHIBIT_PUT) def.putInhibited = v == 1;
  }
  ++act_.sets;
  ++h.queue->act.sets;
  return XBRC_NONE;
}

// "APP.*" matches "APP.A" but not "APPX", and "*" alone leaves an empty head that matches every
// queue. Only queues present now are changed, though a dynamic queue created later copies the
// flags of its model.
int32_t QueueManagerCore::SetInhibited(std::string_view pattern, bool get, bool inhibited) {
  const bool generic = pattern.ends_with('*');
  const std::string_view head = generic ? pattern.substr(0, pattern.size() - 1) : pattern;
  Lock lk(mu_);
  int32_t n = 0;
  for (auto& [name, q] : queues_) {
    // Without the asterisk only an exact name matches, so "APP" does not reach "APP.A".
    if (generic ? !name.starts_with(head) : name != head) continue;
    (get ? q->def.getInhibited : q->def.putInhibited) = inhibited;
    ++n;
  }
  return n;
}

}  // namespace xbqm
