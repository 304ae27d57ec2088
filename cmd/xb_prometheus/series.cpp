// The series rules: from each published value and each status value to one
// series of its family, with the value converted and the label values found.
#include <xbmc.h>

#include <span>
#include <string>
#include <string_view>

#include "cmd/xb_prometheus/exporter.h"
#include "pkg/config/log.h"
#include "pkg/metrics/desc.h"
#include "xbmetric/channel.h"
#include "xbmetric/cluster.h"
#include "xbmetric/objects.h"
#include "xbmetric/qmgr.h"
#include "xbmetric/queue.h"
#include "xbmetric/sub.h"
#include "xbmetric/topic.h"
#include "xbmetric/usage.h"
#include "zarvo/base/xbistr.h"

namespace xbprom {

namespace {

using xbmetric::OBJ_AMQP_CHANNEL;
using xbmetric::OBJ_BUFFER_POOL;
using xbmetric::OBJ_CHANNEL;
using xbmetric::OBJ_CLUSTER;
using xbmetric::OBJ_PAGE_SET;
using xbmetric::OBJ_QMGR;
using xbmetric::OBJ_QUEUE;
using xbmetric::OBJ_SUBSCRIPTION;
using xbmetric::OBJ_TOPIC;
using xbmetric::StatusSet;
using xbmetric::StatusValue;

constexpr std::string_view kNativeHA = "@NATIVEHA@";

// The value of `attribute` for `key`; null when it holds none.
const StatusValue* valueOf(const StatusSet& set, std::string_view attribute,
                           const std::string& key) {
  const auto a = set.Attributes.find(std::string(attribute));
  if (a == set.Attributes.end()) return nullptr;
  const auto v = a->second.Values.find(key);
  return v == a->second.Values.end() ? nullptr : &v->second;
}

std::string_view stringOf(const StatusSet& set, std::string_view attribute,
                          const std::string& key) {
  const StatusValue* v = valueOf(set, attribute, key);
  return v == nullptr ? std::string_view() : std::string_view(v->ValueString);
}

// The symbolic name of the integer of `attribute` in `family`, without
// `prefix`.
std::string symbolOf(const StatusSet& set, std::string_view attribute, const std::string& key,
                     std::string_view family, std::string_view prefix) {
  const StatusValue* v = valueOf(set, attribute, key);
  return withoutAll(
      zarvo::XBItoString(family, v == nullptr ? 0 : static_cast<int32_t>(v->ValueInt64)), prefix);
}

// The attributes whose texts are the labels after qmgr and platform, for
// the kinds whose labels are nothing else.
std::span<const std::string_view> textLabelAttributes(int kind) {
  static constexpr std::string_view kTopic[] = {"name", "type"};
  static constexpr std::string_view kBufferPool[] = {"id", "location", "pageclass"};
  static constexpr std::string_view kPageSet[] = {"id", "bufferpool"};
  switch (kind) {
    case OBJ_TOPIC:
      return kTopic;
    case OBJ_BUFFER_POOL:
      return kBufferPool;
    case OBJ_PAGE_SET:
      return kPageSet;
    default:
      return {};
  }
}

double normaliseFor(int kind, const xbmetric::StatusAttribute& attr, int64_t v) {
  switch (kind) {
    case OBJ_CHANNEL:
    case OBJ_AMQP_CHANNEL:
      return xbmetric::ChannelNormalise(attr, v);
    case OBJ_QUEUE:
      return xbmetric::QueueNormalise(attr, v);
    case OBJ_TOPIC:
      return xbmetric::TopicNormalise(attr, v);
    case OBJ_SUBSCRIPTION:
      return xbmetric::SubNormalise(attr, v);
    case OBJ_QMGR:
      return xbmetric::QueueManagerNormalise(attr, v);
    case OBJ_CLUSTER:
      return xbmetric::ClusterNormalise(attr, v);
    default:
      return xbmetric::UsageNormalise(attr, v);
  }
}

}  // namespace

std::string withoutAll(std::string_view text, std::string_view part) {
  std::string out(text);
  for (size_t at = out.find(part); at != std::string::npos; at = out.find(part, at)) {
    out.erase(at, part.size());
  }
  return out;
}

void appendLabelValue(std::string& out, std::string_view value) {
  if (metrics::IsValidUTF8(value)) {
    out.append(value);
  } else {
    out.append(xbmetric::printableStringUTF8(value));
  }
}

void LabelRow::add(std::string_view value) {
  if (count == kMaxLabels) return;
  appendLabelValue(text, value);
  ends[count++] = static_cast<uint32_t>(text.size());
}

void LabelRow::clear() {
  text.clear();
  count = 0;
  report = true;
}

void LabelRow::seal() {
  for (size_t i = 0, from = 0; i < count; from = ends[i], i++) {
    view[i] = std::string_view(text).substr(from, ends[i] - from);
  }
}

zarvo::Error LabelRow::setIn(metrics::GaugeVec& family, double value) {
  const metrics::Desc& desc = *family.desc();
  if (labels == nullptr || labelsFill != fill) {
    // The first family of this fill: keep the label set while it holds the
    // values found now.
    if (labels == nullptr || !labels->fits(desc) || !labels->equals(values())) {
      if (count != desc.variableLabels().size()) return family.set(values(), value);
      labels = std::make_shared<const metrics::LabelSet>(desc, values());
    }
    labelsFill = fill;
  } else if (!labels->fits(desc)) {
    // A family of other label names than the row's first one of this fill.
    return family.set(values(), value);
  }
  return family.setShared(labels, value);
}

void LabelRows::beginFill() {
  fill_++;
  // Rows found neither in the last fill nor in this one belong to objects
  // that are gone.
  std::erase_if(rows_, [this](const auto& kv) { return kv.second.fill + 1 < fill_; });
  for (LabelRow& row : numbered_) {
    if (row.fill != 0 && row.fill + 1 < fill_) row = LabelRow();
  }
}

bool Exporter::queueUsage(const std::string& queue, std::string_view* word) const {
  const std::optional<int64_t> usage = st_.lib_.GetQueueUsage(queue);
  if (!usage) return false;
  *word = *usage == XBUS_TRANSMISSION ? "XMITQ" : "NORMAL";
  return true;
}

void Exporter::addQMgrLabels(LabelRow& row, std::string_view qmgr) {
  row.add(qmgr);
  row.add(st_.platformName_);
  row.add(st_.lib_.GetObjectDescription(st_.cfg_.cf.QMgrName, OBJ_QMGR));
  if (st_.supportsHostnameLabel()) {
    row.add(st_.lib_.GetQueueManagerAttribute(st_.cfg_.cf.QMgrName, XBCACF_HOST_NAME));
  }
}

void Exporter::buildPublishedRow(const std::string& key, LabelRow& row) {
  const std::string& qmgr = st_.cfg_.cf.QMgrName;  // as configured
  if (key == "@self") {
    addQMgrLabels(row, qmgr);
  } else if (key.starts_with(kNativeHA)) {
    row.add(qmgr);
    row.add(st_.platformName_);
    row.add(withoutAll(key, kNativeHA));
  } else {
    std::string_view usage;
    if (!queueUsage(key, &usage)) {
      row.report = false;
      return;
    }
    row.add(key);
    row.add(qmgr);
    row.add(st_.platformName_);
    row.add(usage);
    row.add(st_.lib_.GetObjectDescription(key, OBJ_QUEUE));
    row.add(st_.lib_.GetQueueAttribute(key, XBCA_CLUSTER_NAME));
  }
}

void Exporter::setPublishedSeries() {
  LabelRows& rows = st_.publishedRows_;
  rows.beginFill();
  for (auto& [classId, cl] : metrics_.Classes) {
    for (auto& [typeId, type] : cl.Types) {
      for (auto& [elementId, element] : type.Elements) {
        const auto it = st_.publishedGauges.find(makeKey(element));
        if (it == st_.publishedGauges.end() || it->second == nullptr) continue;
        metrics::GaugeVec& family = *it->second;
        for (const auto& [key, value] : element.Values) {
          LabelRow& row =
              rows.get(key, [&, &key = key](LabelRow& r) { buildPublishedRow(key, r); });
          if (!row.report) continue;
          if (zarvo::Error err = row.setIn(family, xbmetric::Normalise(element, value));
              err.failed()) {
            config::logDebug("Cannot set %s for %s: %v", element.MetricName, key, err);
          }
        }
      }
    }
  }
}

void Exporter::buildStatusRow(int kind, const StatusSet& set, const std::string& key,
                              LabelRow& row) {
  const std::string_view qmgr = qmgrTrimmed_;
  const std::string& platform = st_.platformName_;
  switch (kind) {
    case OBJ_CHANNEL: {
      const std::string name(stringOf(set, "name", key));
      const StatusValue* rqm = valueOf(set, "rqmname", key);
      row.add(qmgr);
      row.add(platform);
      row.add(name);
      row.add(st_.lib_.GetObjectDescription(name, OBJ_CHANNEL));
      row.add(xbmetric::trimToNull(symbolOf(set, "type", key, "CHT", "XBCHT_")));
      row.add(rqm == nullptr ? std::string("-") : xbmetric::trimToNull(rqm->ValueString));
      row.add(xbmetric::trimToNull(stringOf(set, "connname", key)));
      row.add(xbmetric::trimToNull(stringOf(set, "jobname", key)));
      break;
    }
    case OBJ_QUEUE: {
      std::string_view usage;
      if (!queueUsage(key, &usage)) {
        row.report = false;
        return;
      }
      const std::string name(stringOf(set, "name", key));
      row.add(qmgr);
      row.add(platform);
      row.add(name);
      row.add(usage);
      row.add(st_.lib_.GetObjectDescription(name, OBJ_QUEUE));
      row.add(st_.lib_.GetQueueAttribute(name, XBCA_CLUSTER_NAME));
      break;
    }
    case OBJ_TOPIC:
    case OBJ_BUFFER_POOL:
    case OBJ_PAGE_SET:
      row.add(qmgr);
      row.add(platform);
      for (std::string_view attribute : textLabelAttributes(kind)) {
        row.add(stringOf(set, attribute, key));
      }
      break;
    case OBJ_SUBSCRIPTION:
      row.add(qmgr);
      row.add(platform);
      row.add(stringOf(set, "name", key));
      row.add(stringOf(set, "subid", key));
      row.add(stringOf(set, "topic", key));
      row.add(symbolOf(set, "type", key, "SUBTYPE", "XBSUBTYPE_"));
      break;
    case OBJ_QMGR:
      addQMgrLabels(row, qmgr);
      break;
    case OBJ_CLUSTER: {
      const StatusValue* qmtype = valueOf(set, "qmtype", key);
      row.add(qmgr);
      row.add(platform);
      row.add(stringOf(set, "name", key));
      row.add(qmtype != nullptr && qmtype->ValueInt64 == 1 ? "FULL" : "PARTIAL");
      break;
    }
    case OBJ_AMQP_CHANNEL: {
      const std::string name(stringOf(set, "name", key));
      row.add(qmgr);
      row.add(platform);
      row.add(st_.lib_.GetObjectDescription(name, OBJ_AMQP_CHANNEL));
      row.add(name);
      row.add(stringOf(set, "clientid", key));
      row.add(xbmetric::trimToNull(stringOf(set, "connname", key)));
      break;
    }
    default:
      row.report = false;
      break;
  }
}

void Exporter::setStatusKind(int kind) {
  const StatusSet& set = statusSet(kind);
  LabelRows& rows = st_.statusRows_[kind];
  rows.beginFill();
  const GaugeTable& table = st_.statusGauges[kind];
  for (const auto& [attrKey, attr] : set.Attributes) {
    if (attr.Pseudo) continue;
    const auto it = table.find(attr.MetricName);
    if (it == table.end() || it->second == nullptr) continue;
    metrics::GaugeVec& family = *it->second;
    // The columns of a set share its keys: an object's row is found by the
    // number of its key.
    const bool numbered = attr.Values.keys() == set.keys;
    for (auto v = attr.Values.begin(); v != attr.Values.end(); ++v) {
      const auto& [key, value] = *v;
      if (!value.IsInt64) continue;
      const auto build = [&, &key = key](LabelRow& r) { buildStatusRow(kind, set, key, r); };
      LabelRow& row = numbered ? rows.getNumbered(v.number(), build) : rows.get(key, build);
      if (!row.report) continue;
      if (zarvo::Error err = row.setIn(family, normaliseFor(kind, attr, value.ValueInt64));
          err.failed()) {
        config::logDebug("Cannot set %s for %s: %v", attr.MetricName, key, err);
      }
    }
  }
}

void Exporter::setStatusSeries() {
  for (int kind : {OBJ_CHANNEL, OBJ_QUEUE, OBJ_TOPIC, OBJ_SUBSCRIPTION, OBJ_QMGR, OBJ_CLUSTER}) {
    setStatusKind(kind);
  }
  if (st_.lib_.GetPlatform() == XBPL_VANTOR) {
    setStatusKind(OBJ_BUFFER_POOL);
    setStatusKind(OBJ_PAGE_SET);
  } else {
    setStatusKind(OBJ_AMQP_CHANNEL);
  }
}

}  // namespace xbprom
