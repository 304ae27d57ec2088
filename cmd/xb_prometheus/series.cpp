// The series rules: from each published value and each status value to one
// series of its family, with the value converted and the label values found.
#include <span>
#include <string>
#include <string_view>

#include "cmd/xb_prometheus/exporter.h"
#include "pkg/config/log.h"
#include "pkg/metrics/desc.h"
#include "xbmetric/xbif.h"

namespace xbprom {

namespace {

using xbmetric::StatusSet;

// Marks the published keys whose row has three labels; buildPublishedRow strips it, so
// "@NATIVEHA@abc" gives the label value "abc".
constexpr std::string_view kNativeHA = "@NATIVEHA@";

}  // namespace

// Each search resumes where the last match was erased, so a match formed across the join stays:
// "ab" taken from "aabb" leaves "ab". `part` must not be empty, else the loop would not end.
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
  if (count == kMaxLabels) {
    config::logError(
        "A label row holds at most %d values: %q is one too many, the object's "
        "series are left out",
        kMaxLabels, value);
    report = false;
    return;
  }
  appendLabelValue(text, value);
  // An end offset, not a view, because a later append may move the text. "ab" then "c" gives the
  // text "abc" with ends 2 and 3.
  ends[count++] = static_cast<uint32_t>(text.size());
}

// `labels` stays, so that a row built again with the same values can keep its label set in setIn.
void LabelRow::clear() {
  text.clear();
  count = 0;
  report = true;
}

// Must follow the last add, since the views point into `text`. With ends 2 and 3 they cover [0,2)
// and [2,3).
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
      // Returning here leaves labelsFill behind, so the next family of this fill compares the
      // values again.
      if (count != desc.variableLabels().size()) return family.set(values(), value);
      labels = std::make_shared<const metrics::LabelSet>(desc, values());
    }
    // From here on, the other families of this fill check only their label names, not the values.
    labelsFill = fill;
  } else if (!labels->fits(desc)) {
    // A family of other label names than the row's first one of this fill.
    return family.set(values(), value);
  }
  return family.setShared(labels, value);
}

// Must run before the rows of a fill are looked up. In fill 7, a row last used in fill 6 stays and
// one from fill 5 goes.
void LabelRows::beginFill() {
  fill_++;
  // Rows found neither in the last fill nor in this one belong to objects
  // that are gone.
  std::erase_if(rows_, [this](const auto& kv) { return kv.second.fill + 1 < fill_; });
  // Numbered rows are reset in place, not erased, because their position is the key's number.
  for (LabelRow& row : numbered_) {
    if (row.fill != 0 && row.fill + 1 < fill_) row = LabelRow();
  }
}

RowContext Exporter::rowContext() {
  return {st_.lib_, qmgrTrimmed_, st_.cfg_.cf.QMgrName, st_.platformName_,
          st_.supportsHostnameLabel()};
}

// Values are matched to label names by position, so the order of the add calls must be that of the
// family's labels.
void Exporter::buildPublishedRow(const RowContext& c, const std::string& key, LabelRow& row) {
  const std::string& qmgr = c.qmgrName;  // as configured
  if (key == "@self") {
    addQMgrLabels(c, row, qmgr);
  } else if (key.starts_with(kNativeHA)) {
    row.add(qmgr);
    row.add(c.platform);
    row.add(withoutAll(key, kNativeHA));
  } else {
    std::string_view usage;
    // Without a usage word the whole row is left out, which drops the queue from every element's
    // family.
    if (!queueUsageWord(c, key, &usage)) {
      row.report = false;
      return;
    }
    row.add(key);
    row.add(qmgr);
    row.add(c.platform);
    row.add(usage);
    row.add(c.lib.GetObjectDescription(key, xbmetric::OBJ_QUEUE));
    row.add(c.lib.GetQueueAttribute(key, XBCA_CLUSTER_NAME));
  }
}

void Exporter::setPublishedSeries() {
  LabelRows& rows = st_.publishedRows_;
  rows.beginFill();
  const RowContext context = rowContext();
  for (auto& [classId, cl] : metrics_.Classes) {
    for (auto& [typeId, type] : cl.Types) {
      for (auto& [elementId, element] : type.Elements) {
        const auto it = st_.publishedGauges.find(makeKey(element));
        if (it == st_.publishedGauges.end() || it->second == nullptr) continue;
        metrics::GaugeVec& family = *it->second;
        for (const auto& [key, value] : element.Values) {
          LabelRow& row =
              rows.get(key, [&, &key = key](LabelRow& r) { buildPublishedRow(context, key, r); });
          if (!row.report) continue;
          // A failure costs only this one series: it is logged and the loop goes on.
          if (zarvo::Error err = row.setIn(family, xbmetric::Normalise(element, value));
              err.failed()) {
            config::logDebug("Cannot set %s for %s: %v", element.MetricName, key, err);
          }
        }
      }
    }
  }
}

void Exporter::setStatusKind(const StatusKindRow& k) {
  const StatusSet& set = statusSet(k);
  LabelRows& rows = st_.statusRows_[k.kind];
  // Rows and their fill count are kept per kind, so filling one kind does not age the rows of
  // another.
  rows.beginFill();
  const RowContext context = rowContext();
  const GaugeTable& table = st_.statusGauges[k.kind];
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
      const auto build = [&, &key = key](LabelRow& r) { k.buildRow(context, set, key, r); };
      // A number is valid only within set.keys; an attribute with keys of its own finds its rows
      // by name.
      LabelRow& row = numbered ? rows.getNumbered(v.number(), build) : rows.get(key, build);
      if (!row.report) continue;
      if (zarvo::Error err = row.setIn(family, k.normalise(attr, value.ValueInt64)); err.failed()) {
        config::logDebug("Cannot set %s for %s: %v", attr.MetricName, key, err);
      }
    }
  }
}

void Exporter::setStatusSeries() {
  const int32_t platform = st_.lib_.GetPlatform();
  for (const StatusKindRow* k : kindsInEmitOrder()) {
    // A kind that is not on this platform is passed over whole, before its rows begin a fill.
    if (k->onPlatform(platform)) setStatusKind(*k);
  }
}

}  // namespace xbprom
