#include "xbmetric/topic.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "xbmetric/xbif.h"

namespace xbmetric {

namespace {

using Column = StatusAttributeSpec;

// Columns with a PCF identifier are filled by statusGetIntAttributes; the pseudo columns and the
// two ages have none, so parseTopicData sets them itself.
constexpr Column kTopicTable[] = {
    {"name", "Topic String", kNoPCFAttr, Column::kPseudo},
    {"type", "Topic Status Type", kNoPCFAttr, Column::kPseudo},
    {"messages_published", "Published Messages", XBIACF_PUBLISH_COUNT, Column::kDelta},
    {"messages_received", "Received Messages", XBIACF_MESSAGE_COUNT, Column::kDelta},
    {"publisher_count", "Number of publishers", XBIA_PUB_COUNT},
    {"subscriber_count", "Number of subscribers", XBIA_SUB_COUNT},
    {"time_since_msg_published", "Time Since Msg"},
    {"time_since_msg_received", "Time Since Msg"},
};

// The views in the order they are asked for, with the word of their key and
// the attribute that holds their age (none for the status view).
struct View {
  int32_t statusType;
  const char* word;
  const char* ageAttribute;
};
constexpr View kViews[] = {
    {XBIACF_TOPIC_SUB, "sub", "time_since_msg_received"},
    {XBIACF_TOPIC_PUB, "pub", "time_since_msg_published"},
    {XBIACF_TOPIC_STATUS, "status", nullptr},
};

const View* viewOf(int32_t statusType) {
  for (const View& v : kViews) {
    if (v.statusType == statusType) return &v;
  }
  return nullptr;
}

// A view has one reply per publisher (or subscriber) of a topic string, all
// under the topic's key: the counts of one command's replies of a key are
// added up, and a delta counter takes its increase from the sum.
using Sum = TopicSums::Sum;

// Adds the integers of one reply to the sums of its key and stores what the
// sums make; false for a parameter that is not an integer.
bool addIntegers(StatusSet& set, const zarvo::PCFRecord& p, const std::string& key,
                 TopicSums::KeySums& k) {
  if (p.Type != XBCFT_INTEGER && p.Type != XBCFT_INTEGER_LIST && p.Type != XBCFT_INTEGER64 &&
      p.Type != XBCFT_INTEGER64_LIST) {
    return false;
  }
  const std::span<const int64_t> values = p.Int64Values();
  for (StatusAttribute* attr : statusAttributesFilledBy(set, p.Parameter)) {
    const size_t at = attr->index < 0 ? 0 : static_cast<size_t>(attr->index);
    if (at >= values.size()) continue;
    auto sum =
        std::find_if(k.sums.begin(), k.sums.end(), [&](const Sum& s) { return s.attr == attr; });
    if (sum == k.sums.end()) {
      Sum fresh{attr, 0, std::nullopt};
      if (attr->delta) {
        if (const auto prev = attr->prevValues.find(key); prev != attr->prevValues.end()) {
          fresh.previous = prev->second;
        }
      }
      sum = k.sums.insert(k.sums.end(), fresh);
    }
    sum->raw += values[at];
    int64_t value = sum->raw;
    if (attr->delta) {
      value = statusIncrease(sum->previous, sum->raw);
      attr->prevValues[key] = sum->raw;
    }
    statusSetInt(set, attr->MetricName, key, value);
  }
  return true;
}

}  // namespace

void TopicInitAttributes() {
  TraceScope trace("TopicInitAttributes");
  statusInitAttributes(OBJ_TOPIC, kTopicTable);
}

std::span<const StatusAttributeSpec> TopicTable() {
  return kTopicTable;
}

zarvo::Error CollectTopicStatus(const std::string& patterns) {
  TraceScope trace("CollectTopicStatus");
  statusBeginCollection(OBJ_TOPIC, kTopicTable, true);
  currentConnection().topicSums.byKey.clear();  // the sums of topic strings gone go with them
  const zarvo::Error err = statusForEachPattern(patterns, [](const std::string& pattern) {
    zarvo::Error first;
    for (const View& v : kViews) first.keepFirst(collectTopicStatus(pattern, v.statusType));
    return first;
  });
  statusPruneUnseen(OBJ_TOPIC);
  return trace.exit(err);
}

zarvo::Error collectTopicStatus(const std::string& pattern, int32_t statusType) {
  TraceScope trace("collectTopicStatus", "Pattern: %s", pattern);
  TopicSums& sums = currentConnection().topicSums;
  sums.command++;
  const StatusCommand command{
      XBCMD_INQUIRE_TOPIC_STATUS,
      {pcfString(XBCA_TOPIC_STRING, pattern), pcfInt(XBIACF_TOPIC_STATUS_TYPE, statusType)}};
  DecodeTarget target = currentTarget(OBJ_TOPIC);
  return trace.exit(statusExchange(command, [&](const zarvo::XBCFH& h, std::span<const uint8_t> b) {
    statusMarkSeen(
        target, parseTopicData(target, sums, statusType, &h, b, std::chrono::system_clock::now()));
  }));
}

const std::string& parseTopicData(int32_t statusType, const zarvo::XBCFH* header,
                                  std::span<const uint8_t> parameters,
                                  std::chrono::system_clock::time_point now) {
  DecodeTarget target = currentTarget(OBJ_TOPIC);
  return parseTopicData(target, currentConnection().topicSums, statusType, header, parameters, now);
}

const std::string& parseTopicData(DecodeTarget& out, TopicSums& sums, int32_t statusType,
                                  const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                                  std::chrono::system_clock::time_point now) {
  TraceScope trace("parseTopicData");
  const View* view = viewOf(statusType);
  const std::span<const zarvo::PCFRecord> params =
      view == nullptr ? std::span<const zarvo::PCFRecord>()
                      : statusObjectRecords(out.scratch, header, parameters);
  if (params.empty()) {
    trace.exitAt(1);
    return statusNoKey();
  }
  std::string_view topic;
  for (const zarvo::PCFRecord& p : params) {
    if (p.Parameter == XBCA_TOPIC_STRING) topic = zarvo::trimmedToNull(firstString(p));
  }
  if (topic.empty()) topic = "_";
  out.scratch.key.assign(topic).append("[!").append(view->word).append("!]");
  StatusSet& set = out.set;
  const std::string& key = statusKeyText(set, out.scratch.key);
  TopicSums::KeySums& k = sums.byKey[key];
  if (!set.Attributes.at("name").Values.contains(key)) {
    // The key's first reply in this collection.
    k.command = sums.command;
    k.sums.clear();
  } else if (k.command != sums.command) {
    // An earlier command of this collection (another pattern that matches
    // the same topic string) has summed every reply of the key already.
    trace.exitAt(2).exitF("Key: %s", key);
    return key;
  }
  statusSetString(set, "name", key, topic);
  statusSetString(set, "type", key, view->word);

  std::string_view date, time;
  for (const zarvo::PCFRecord& p : params) {
    if (addIntegers(set, p, key, k)) continue;
    if (p.Parameter == XBCACF_LAST_PUB_DATE || p.Parameter == XBCACF_LAST_MSG_DATE) {
      date = trimmedString(p);
    }
    if (p.Parameter == XBCACF_LAST_PUB_TIME || p.Parameter == XBCACF_LAST_MSG_TIME) {
      time = trimmedString(p);
    }
  }
  if (!date.empty() && view->ageAttribute != nullptr) {
    statusSetInt(set, view->ageAttribute, key, statusTimeDiff(out.facts, now, date, time));
  }
  trace.exitF("Key: %s", key);
  return key;
}

}  // namespace xbmetric
