// qmgr_attributes.cpp - inquiring and setting the attributes of the queue
// manager object and of queues.
#include "qmgr.h"

#include <algorithm>
#include <string_view>

#include "attrs.h"
#include "qmgr_internal.h"
#include "util.h"

namespace xbqm {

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
  if ((h.options & XBOO_INQUIRE) == 0 && h.kind != Handle::Kind::kSub)
    return fail(XBRC_NOT_OPEN_FOR_INQUIRE);
  if (selectors.size() > 256) return fail(XBRC_SELECTOR_COUNT_ERROR);
  if (intCount < 0) return fail(XBRC_INT_ATTR_COUNT_ERROR);
  if (charLength < 0) return fail(XBRC_CHAR_ATTR_LENGTH_ERROR);
  Reason warn = XBRC_NONE;
  ints->clear();
  chars->clear();
  // Validate every selector first: an unknown one fails the call.
  for (int32_t s : selectors) {
    if (IsIntSelector(s)) {
      if (!KnownIntSelector(s)) return fail(XBRC_SELECTOR_ERROR);
    } else if (IsCharSelector(s)) {
      if (CharAttrLength(s) == 0) return fail(XBRC_SELECTOR_ERROR);
    } else {
      return fail(XBRC_SELECTOR_ERROR);
    }
  }
  QueueInfo qi;
  if (h.kind == Handle::Kind::kQueue) qi = InfoLocked(*h.queue);
  for (int32_t s : selectors) {
    if (!IsIntSelector(s)) continue;
    std::optional<int32_t> v;
    if (h.kind == Handle::Kind::kQMgr) {
      switch (s) {
        case XBIA_COMMAND_LEVEL:
          v = qm_.commandLevel;
          break;
        case XBIA_PLATFORM:
          v = qm_.platform;
          break;
        case XBIA_MAX_HANDLES:
          v = qm_.maxHandles;
          break;
        case XBIA_PERFORMANCE_EVENT:
          v = qm_.performanceEvent;
          break;
        case XBIA_MAX_CHANNELS:
          v = qm_.maxChannels;
          break;
        case XBIA_ACTIVE_CHANNELS:
          v = qm_.activeChannels;
          break;
        case XBIA_TCP_CHANNELS:
          v = qm_.tcpChannels;
          break;
        case XBIA_MAX_MSG_LENGTH:
          v = maxMsgLength_;
          break;
        case XBIA_CODED_CHAR_SET_ID:
          v = 1208;
          break;
        default:
          break;
      }
    } else if (h.kind == Handle::Kind::kQueue) {
      bool model = qi.def.type == XBQT_MODEL;
      switch (s) {
        case XBIA_Q_TYPE:
          v = qi.def.type;
          break;
        case XBIA_DEFINITION_TYPE:
          v = qi.def.definitionType;
          break;
        case XBIA_USAGE:
          v = qi.def.usage;
          break;
        case XBIA_MAX_Q_DEPTH:
          v = qi.def.maxDepth;
          break;
        case XBIA_MAX_MSG_LENGTH:
          v = qi.def.maxMsgLength;
          break;
        case XBIA_DEF_PERSISTENCE:
          v = qi.def.defPersistence;
          break;
        case XBIA_INHIBIT_GET:
          v = qi.def.getInhibited ? 1 : 0;
          break;
        case XBIA_INHIBIT_PUT:
          v = qi.def.putInhibited ? 1 : 0;
          break;
        case XBIA_QSG_DISP:
          v = XBQSGD_Q_MGR;
          break;
        case XBIA_CURRENT_Q_DEPTH:
          if (!model) v = qi.currentDepth;
          break;
        case XBIA_OPEN_INPUT_COUNT:
          if (!model) v = qi.openInputCount;
          break;
        case XBIA_OPEN_OUTPUT_COUNT:
          if (!model) v = qi.openOutputCount;
          break;
        default:
          break;
      }
    }
    if (!v) {
      v = -1;
      warn = XBRC_SELECTOR_NOT_FOR_TYPE;
    }
    ints->push_back(*v);
  }
  for (int32_t s : selectors) {
    if (!IsCharSelector(s)) continue;
    std::optional<std::string> v;
    if (h.kind == Handle::Kind::kQMgr) {
      switch (s) {
        case XBCA_Q_MGR_NAME:
          v = qm_.name;
          break;
        case XBCA_Q_MGR_DESC:
          v = qm_.description;
          break;
        case XBCA_COMMAND_INPUT_Q_NAME:
          v = qm_.commandQueue;
          break;
        case XBCA_DEAD_LETTER_Q_NAME:
          v = qm_.deadLetterQueue;
          break;
        case XBCA_Q_MGR_IDENTIFIER:
          v = qm_.identifier;
          break;
        case XBCA_VERSION:
          v = "09040000";
          break;
        default:
          break;
      }
    } else if (h.kind == Handle::Kind::kQueue) {
      switch (s) {
        case XBCA_Q_NAME:
          v = qi.def.name;
          break;
        case XBCA_Q_DESC:
          v = qi.def.description;
          break;
        case XBCA_CLUSTER_NAME:
          v = qi.def.clusterName;
          break;
        case XBCA_CREATION_DATE:
          v = FormatLocalDate(qi.created);
          break;
        case XBCA_CREATION_TIME:
          v = FormatLocalTime(qi.created);
          break;
        case XBCA_TRIGGER_DATA:
          v = qi.def.triggerData;
          break;
        default:
          break;
      }
    }
    if (!v) {
      v = std::string();
      warn = XBRC_SELECTOR_NOT_FOR_TYPE;
    }
    std::string field = *v;
    field.resize(static_cast<size_t>(CharAttrLength(s)), ' ');
    chars->append(field);
  }
  ++act_.inquires;
  if (h.kind == Handle::Kind::kQueue) ++h.queue->act.inquires;
  if (static_cast<int32_t>(ints->size()) > intCount) {
    ints->resize(static_cast<size_t>(intCount));
    warn = XBRC_INT_ATTR_COUNT_TOO_SMALL;
  }
  if (static_cast<int32_t>(chars->size()) > charLength) {
    chars->resize(static_cast<size_t>(charLength));
    warn = XBRC_CHAR_ATTRS_TOO_SHORT;
  }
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

int32_t QueueManagerCore::SetInhibited(std::string_view pattern, bool get, bool inhibited) {
  const bool generic = pattern.ends_with('*');
  const std::string_view head = generic ? pattern.substr(0, pattern.size() - 1) : pattern;
  Lock lk(mu_);
  int32_t n = 0;
  for (auto& [name, q] : queues_) {
    if (generic ? !name.starts_with(head) : name != head) continue;
    (get ? q->def.getInhibited : q->def.putInhibited) = inhibited;
    ++n;
  }
  return n;
}

}  // namespace xbqm
