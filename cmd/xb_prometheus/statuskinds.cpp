/*
 * Turns the status sets gathered by the xbmetric collectors into label values for the exporter,
 * and fixes the order in which the kinds are visited. Each kind is a constant row that ties its
 * label names to a builder adding the values in the same order, a normaliser and, except for page
 * sets, a poll step. A builder picks one object's values out of a status set by key and takes
 * descriptions and similar facts from the library in the row context. Lists of pointers to the
 * rows give each phase its order, and static assertions compare them at build time. Callers reach
 * the rows through the list functions at the end or by object word.
 */
#include "cmd/xb_prometheus/statuskinds.h"

#include <algorithm>

#include "cmd/xb_prometheus/exporter.h"
#include "xbmetric/channel.h"
#include "xbmetric/channelamqp.h"
#include "xbmetric/cluster.h"
#include "xbmetric/qmgr.h"
#include "xbmetric/queue.h"
#include "xbmetric/sub.h"
#include "xbmetric/topic.h"
#include "xbmetric/usage.h"
#include "xbmetric/xbif.h"
#include "zarvo/base/xbistr.h"

namespace xbprom {

namespace {

using xbmetric::StatusSet;
using xbmetric::StatusValue;

// --- What the row builders read of a set ------------------------------------

// The value of `attribute` for `key`; null when it holds none.
const StatusValue* valueOf(const StatusSet& set, std::string_view attribute,
                           const std::string& key) {
  // Two look-ups, attribute first and then key, so null means either that the set lacks the
  // attribute or that this object has no value for it. The pointer leads into the set and lasts
  // only as long as that entry.
  const auto a = set.Attributes.find(std::string(attribute));
  if (a == set.Attributes.end()) return nullptr;
  const auto v = a->second.Values.find(key);
  return v == a->second.Values.end() ? nullptr : &v->second;
}

// A missing value gives an empty view, so a builder still adds something for that label and the
// values after it keep their positions. Otherwise the view refers to the text held in the set, so
// it must not outlive the set.
std::string_view stringOf(const StatusSet& set, std::string_view attribute,
                          const std::string& key) {
  const StatusValue* v = valueOf(set, attribute, key);
  return v == nullptr ? std::string_view() : std::string_view(v->ValueString);
}

// The symbolic name of the integer of `attribute` in `family`, without
// `prefix`.
std::string symbolOf(const StatusSet& set, std::string_view attribute, const std::string& key,
                     std::string_view family, std::string_view prefix) {
  // A missing value is looked up as 0, so the label then shows whatever name the family gives to
  // 0. The stored 64-bit integer is narrowed to 32 bits for the look-up.
  const StatusValue* v = valueOf(set, attribute, key);
  return withoutAll(
      zarvo::XBItoString(family, v == nullptr ? 0 : static_cast<int32_t>(v->ValueInt64)), prefix);
}

// Gate shared by the channel, topic, subscription and queue steps. The queue manager, cluster and
// usage steps have no gate, and the AMQP step has its own.
bool usesStatus(const config::Config& cf) {
  return cf.CC.UseStatus;
}

// --- Channels -----------------------------------------------------------------

constexpr std::string_view kChannelLabels[] = {"qmgr", "platform", "channel",  "description",
                                               "type", "rqmname",  "connname", "jobname"};

// Adds eight values in the order of kChannelLabels. Labels and values are matched by position
// alone, so a change to one needs the same change to the other.
void buildChannelRow(const RowContext& c, const StatusSet& set, const std::string& key,
                     LabelRow& row) {
  // The object's name is read from the set instead of being taken from the key, because the
  // description is looked up by name. It is copied into a string for that call.
  const std::string name(stringOf(set, "name", key));
  const StatusValue* rqm = valueOf(set, "rqmname", key);
  row.add(c.qmgr);
  row.add(c.platform);
  row.add(name);
  row.add(c.lib.GetObjectDescription(name, xbmetric::OBJ_CHANNEL));
  row.add(xbmetric::trimToNull(symbolOf(set, "type", key, "CHT", "XBCHT_")));
  // A channel without the attribute shows "-", while one that has it shows its own trimmed text,
  // even if that is blank. That is why the pointer is tested here instead of using stringOf, which
  // returns empty in both cases.
  row.add(rqm == nullptr ? std::string("-") : xbmetric::trimToNull(rqm->ValueString));
  row.add(xbmetric::trimToNull(stringOf(set, "connname", key)));
  row.add(xbmetric::trimToNull(stringOf(set, "jobname", key)));
}

// The patterns are named by a pointer to a Config member, so this constant needs no configuration
// at build time; patternsIn applies it to the one in use.
constexpr PollStep kChannelStep{
    .collection = {"channel", xbmetric::ChannelInitAttributes, xbmetric::CollectChannelStatus},
    .patterns = &config::Config::MonitoredChannels,
    .runs = usesStatus,
    .failureSkipsLater = false,  // the other kinds are collected all the same
    .errorText = "Error collecting channel status: %v",
    .doneText = "Collected all channel status"};

// Setting readsAttributes obliges the row to be in kReadingAttributes and its step to have
// patterns; the assertions below enforce both.
constexpr StatusKindRow kChannelKind{.kind = xbmetric::OBJ_CHANNEL,
                                     .objectWord = "channel",
                                     .labels = kChannelLabels,
                                     .normalise = xbmetric::ChannelNormalise,
                                     .buildRow = buildChannelRow,
                                     .step = &kChannelStep,
                                     .allocatedText = "ChannelGauges allocated",
                                     .reportTemplate = "Reporting chl   gauge for %s",
                                     .readsAttributes = true};

// --- Queues -------------------------------------------------------------------

constexpr std::string_view kQueueLabels[] = {"qmgr",  "platform",    "queue",
                                             "usage", "description", "cluster"};

// Adds six values in the order of kQueueLabels, or none at all when the queue has no known usage.
void buildQueueRow(const RowContext& c, const StatusSet& set, const std::string& key,
                   LabelRow& row) {
  std::string_view usage;
  // Tested before the first add, so a queue that is left out never has a half-filled row. The
  // usage is looked up by the key, whereas the description and cluster below go by the name read
  // from the set.
  if (!queueUsageWord(c, key, &usage)) {
    row.report = false;
    return;
  }
  const std::string name(stringOf(set, "name", key));
  row.add(c.qmgr);
  row.add(c.platform);
  row.add(name);
  row.add(usage);
  row.add(c.lib.GetObjectDescription(name, xbmetric::OBJ_QUEUE));
  row.add(c.lib.GetQueueAttribute(name, XBCA_CLUSTER_NAME));
}

// failureSkipsLater keeps its default of true, so a failure here skips the queue manager, cluster,
// usage and AMQP steps, which follow in kPollOrder.
constexpr PollStep kQueueStep{
    .collection = {"queue", xbmetric::QueueInitAttributes, xbmetric::CollectQueueStatus},
    .patterns = &config::Config::MonitoredQueues,
    .runs = usesStatus,
    .errorText = "Error collecting queue status: %v",
    .doneText = "Collected all queue status"};

constexpr StatusKindRow kQueueKind{.kind = xbmetric::OBJ_QUEUE,
                                   .objectWord = "queue",
                                   .labels = kQueueLabels,
                                   .normalise = xbmetric::QueueNormalise,
                                   .buildRow = buildQueueRow,
                                   .step = &kQueueStep,
                                   .allocatedText = "Queue  Gauges allocated",
                                   .reportTemplate = "Reporting queue gauge for %s"};

// --- Topics -------------------------------------------------------------------

constexpr std::string_view kTopicLabels[] = {"qmgr", "platform", "topic", "type"};

// The type is already text in the set, so it is added as it is, without the symbol look-up that
// channels and subscriptions need.
void buildTopicRow(const RowContext& c, const StatusSet& set, const std::string& key,
                   LabelRow& row) {
  row.add(c.qmgr);
  row.add(c.platform);
  row.add(stringOf(set, "name", key));
  row.add(stringOf(set, "type", key));
}

// Comes second in kPollOrder, so with the default failureSkipsLater an error here skips every step
// except the channels', which has already run.
constexpr PollStep kTopicStep{
    .collection = {"topic", xbmetric::TopicInitAttributes, xbmetric::CollectTopicStatus},
    .patterns = &config::Config::MonitoredTopics,
    .runs = usesStatus,
    .errorText = "Error collecting topic status: %v",
    .doneText = "Collected all topic status"};

// No reportTemplate is given, so no line is logged per emitted topic family.
constexpr StatusKindRow kTopicKind{.kind = xbmetric::OBJ_TOPIC,
                                   .objectWord = "topic",
                                   .labels = kTopicLabels,
                                   .normalise = xbmetric::TopicNormalise,
                                   .buildRow = buildTopicRow,
                                   .step = &kTopicStep,
                                   .allocatedText = "Topic  Gauges allocated"};

// --- Subscriptions ------------------------------------------------------------

constexpr std::string_view kSubLabels[] = {"qmgr",  "platform", "subscription",
                                           "subid", "topic",    "type"};

// Name, id and topic are text in the set, but the type is an integer and goes through symbolOf,
// which drops the XBSUBTYPE_ prefix from its name.
void buildSubRow(const RowContext& c, const StatusSet& set, const std::string& key, LabelRow& row) {
  row.add(c.qmgr);
  row.add(c.platform);
  row.add(stringOf(set, "name", key));
  row.add(stringOf(set, "subid", key));
  row.add(stringOf(set, "topic", key));
  row.add(symbolOf(set, "type", key, "SUBTYPE", "XBSUBTYPE_"));
}

constexpr PollStep kSubStep{
    .collection = {"subscription", xbmetric::SubInitAttributes, xbmetric::CollectSubStatus},
    .patterns = &config::Config::MonitoredSubscriptions,
    .runs = usesStatus,
    .errorText = "Error collecting subscription status: %v",
    .doneText = "Collected all subscription status"};

// Runs third in a poll but is visited fourth when emitting; the two orders are independent.
constexpr StatusKindRow kSubKind{.kind = xbmetric::OBJ_SUBSCRIPTION,
                                 .objectWord = "subscription",
                                 .labels = kSubLabels,
                                 .normalise = xbmetric::SubNormalise,
                                 .buildRow = buildSubRow,
                                 .step = &kSubStep,
                                 .allocatedText = "Subscription Gauges allocated",
                                 .reportTemplate = "Reporting subs  gauge for %s"};

// --- The queue manager --------------------------------------------------------

constexpr std::string_view kQMgrLabels[] = {"qmgr", "platform", "description"};

// The set and the key are unused because the labels come from the context alone; the parameters
// stay so that the function fits the buildRow pointer.
void buildQMgrRow(const RowContext& c, const StatusSet&, const std::string&, LabelRow& row) {
  addQMgrLabels(c, row, c.qmgr);
}

// Neither patterns nor a gate is set: the step runs at every poll, even with UseStatus off, and
// patternsIn gives an empty string. The lambda drops that argument because the collector takes
// none.
constexpr PollStep kQMgrStep{
    .collection = {"qmgr", xbmetric::QueueManagerInitAttributes,
                   [](const std::string&) { return xbmetric::CollectQueueManagerStatus(); }},
    .errorText = "Error collecting queue manager status: %v",
    .doneText = "Collected all queue manager status"};

// hostnameLabel matches the conditional last add in addQMgrLabels: 3 labels without the host name
// and 3 + 1 = 4 with it. If only one side changed, names and values would no longer line up.
constexpr StatusKindRow kQMgrKind{.kind = xbmetric::OBJ_QMGR,
                                  .objectWord = "qmgr",
                                  .labels = kQMgrLabels,
                                  .hostnameLabel = true,
                                  .normalise = xbmetric::QueueManagerNormalise,
                                  .buildRow = buildQMgrRow,
                                  .step = &kQMgrStep,
                                  .allocatedText = "QMgr   Gauges allocated",
                                  .reportTemplate = "Reporting qmgr  gauge for %s"};

// --- Clusters -----------------------------------------------------------------

constexpr std::string_view kClusterLabels[] = {"qmgr", "platform", "cluster", "qmtype"};

void buildClusterRow(const RowContext& c, const StatusSet& set, const std::string& key,
                     LabelRow& row) {
  const StatusValue* qmtype = valueOf(set, "qmtype", key);
  row.add(c.qmgr);
  row.add(c.platform);
  row.add(stringOf(set, "name", key));
  // Only the value 1 gives FULL. Any other integer, and also a missing qmtype, gives PARTIAL, so
  // the label is never empty.
  row.add(qmtype != nullptr && qmtype->ValueInt64 == 1 ? "FULL" : "PARTIAL");
}

// Has no patterns and no gate, like the queue manager's step, so it runs whatever UseStatus says.
constexpr PollStep kClusterStep{
    .collection = {"cluster", xbmetric::ClusterInitAttributes,
                   [](const std::string&) { return xbmetric::CollectClusterStatus(); }},
    .errorText = "Error collecting cluster status: %v",
    .doneText = "Collected all cluster status"};

constexpr StatusKindRow kClusterKind{.kind = xbmetric::OBJ_CLUSTER,
                                     .objectWord = "cluster",
                                     .labels = kClusterLabels,
                                     .normalise = xbmetric::ClusterNormalise,
                                     .buildRow = buildClusterRow,
                                     .step = &kClusterStep,
                                     .allocatedText = "cluster Gauges allocated",
                                     .reportTemplate = "Reporting cluster  gauge for %s"};

// --- Buffer pools and page sets (Vantor), one usage command -------------------

constexpr std::string_view kBufferPoolLabels[] = {"qmgr", "platform", "bufferpool", "location",
                                                  "pageclass"};

// Identifies the pool by the "id" attribute, not by a "name" as most other builders do, and needs
// no library look-up.
void buildBufferPoolRow(const RowContext& c, const StatusSet& set, const std::string& key,
                        LabelRow& row) {
  row.add(c.qmgr);
  row.add(c.platform);
  row.add(stringOf(set, "id", key));
  row.add(stringOf(set, "location", key));
  row.add(stringOf(set, "pageclass", key));
}

// One command collects both buffer pools and page sets. Only kBufferPoolKind points to this step;
// pointing kPageSetKind to it as well would require a second entry in kPollOrder and run the
// command twice per poll.
constexpr PollStep kUsageStep{
    .collection = {"usage", xbmetric::UsageInitAttributes,
                   [](const std::string&) { return xbmetric::CollectUsageStatus(); }},
    .errorText = "Error collecting bufferpool/pageset status: %v",
    .doneText = "Collected all buffer pool/pageset status"};

// Has no allocatedText of its own; the line of the page set row, made right after it in
// kEmitOrder, names both. With kVantorOnly, onPlatform is true exactly when the platform is
// XBPL_VANTOR.
constexpr StatusKindRow kBufferPoolKind{.kind = xbmetric::OBJ_BUFFER_POOL,
                                        .objectWord = "bufferpool",
                                        .labels = kBufferPoolLabels,
                                        .platforms = KindPlatforms::kVantorOnly,
                                        .normalise = xbmetric::UsageNormalise,
                                        .buildRow = buildBufferPoolRow,
                                        .step = &kUsageStep,
                                        .reportTemplate = "Reporting BPool gauge for %s"};

constexpr std::string_view kPageSetLabels[] = {"qmgr", "platform", "pageset", "bufferpool"};

// The fourth value ties a page set to its buffer pool, and is empty when the set holds none for
// this key.
void buildPageSetRow(const RowContext& c, const StatusSet& set, const std::string& key,
                     LabelRow& row) {
  row.add(c.qmgr);
  row.add(c.platform);
  row.add(stringOf(set, "id", key));
  row.add(stringOf(set, "bufferpool", key));
}

// With no step, this row must stay out of kPollOrder, and patternsIn returns an empty string for
// it. It shares UsageNormalise with the buffer pools, whose step collects its data.
constexpr StatusKindRow kPageSetKind{.kind = xbmetric::OBJ_PAGE_SET,
                                     .objectWord = "pageset",
                                     .labels = kPageSetLabels,
                                     .platforms = KindPlatforms::kVantorOnly,
                                     .normalise = xbmetric::UsageNormalise,
                                     .buildRow = buildPageSetRow,
                                     .allocatedText = "BP/PS  Gauges allocated",
                                     .reportTemplate = "Reporting Pageset gauge for %s"};

// --- AMQP channels (other platforms) ------------------------------------------

constexpr std::string_view kAMQPLabels[] = {"qmgr",    "platform", "description",
                                            "channel", "clientid", "connname"};

// The description comes before the channel name in kAMQPLabels, unlike in the channel row, so the
// adds must keep that order.
void buildAMQPRow(const RowContext& c, const StatusSet& set, const std::string& key,
                  LabelRow& row) {
  const std::string name(stringOf(set, "name", key));
  row.add(c.qmgr);
  row.add(c.platform);
  row.add(c.lib.GetObjectDescription(name, xbmetric::OBJ_AMQP_CHANNEL));
  row.add(name);
  row.add(stringOf(set, "clientid", key));
  row.add(xbmetric::trimToNull(stringOf(set, "connname", key)));
}

// Gated by its own patterns and not by UseStatus: an empty MonitoredAMQPChannels turns the step
// off, and a filled one turns it on even when UseStatus is false.
constexpr PollStep kAMQPStep{
    .collection = {"amqp", xbmetric::ChannelAMQPInitAttributes, xbmetric::CollectAMQPChannelStatus},
    .patterns = &config::Config::MonitoredAMQPChannels,
    .runs = [](const config::Config& cf) { return !cf.MonitoredAMQPChannels.empty(); },
    .errorText = "Error collecting AMQP channel status: %v",
    .doneText = "Collected all AMQP channel status"};

// Uses the same normaliser as ordinary channels. With kNotVantor, onPlatform compares false with
// "is Vantor", so it holds on every platform but that one.
constexpr StatusKindRow kAMQPKind{.kind = xbmetric::OBJ_AMQP_CHANNEL,
                                  .objectWord = "amqp",
                                  .labels = kAMQPLabels,
                                  .platforms = KindPlatforms::kNotVantor,
                                  .normalise = xbmetric::ChannelNormalise,
                                  .buildRow = buildAMQPRow,
                                  .step = &kAMQPStep,
                                  .allocatedText = "AMQP  Gauges allocated",
                                  .reportTemplate = "Reporting AMQP gauge for %s",
                                  .readsAttributes = true};

// --- The phases' orders -------------------------------------------------------

constexpr const StatusKindRow* kEmitOrder[] = {&kChannelKind,    &kQueueKind,   &kTopicKind,
                                               &kSubKind,        &kQMgrKind,    &kClusterKind,
                                               &kBufferPoolKind, &kPageSetKind, &kAMQPKind};
// Differs from kEmitOrder in one place only: clusters come before the queue manager.
constexpr const StatusKindRow* kDescribeOrder[] = {&kChannelKind,    &kQueueKind,   &kTopicKind,
                                                   &kSubKind,        &kClusterKind, &kQMgrKind,
                                                   &kBufferPoolKind, &kPageSetKind, &kAMQPKind};
// The steps after the channels' skip the rest on failure: topics first.
constexpr const StatusKindRow* kPollOrder[] = {&kChannelKind,    &kTopicKind, &kSubKind,
                                               &kQueueKind,      &kQMgrKind,  &kClusterKind,
                                               &kBufferPoolKind, &kAMQPKind};
constexpr const StatusKindRow* kReadingAttributes[] = {&kChannelKind, &kAMQPKind};

// --- What the compiler checks of the rows ---------------------------------------

template <size_t N>
constexpr int occurrences(const StatusKindRow* const (&list)[N], const StatusKindRow* k) {
  // Compares addresses, not contents, so two rows with equal fields would still count as different
  // kinds.
  return static_cast<int>(std::count(std::begin(list), std::end(list), k));
}

static_assert(std::ranges::all_of(kEmitOrder,
                                  [](const StatusKindRow* k) {
                                    // Passing true takes the larger case, with the host name. The
                                    // widest row is the channels' with 8 labels; the queue
                                    // manager's reaches only 3 + 1 = 4.
                                    return k->labelCount(true) <= LabelRow::kMaxLabels;
                                  }),
              "a kind has more labels than a LabelRow holds");
static_assert(std::ranges::all_of(kEmitOrder,
                                  [](const StatusKindRow* k) {
                                    // Page sets have no step, so they must occur 0 times in
                                    // kPollOrder; the other eight kinds must occur once. The last
                                    // comparison ties readsAttributes to kReadingAttributes in the
                                    // same way, so flag and list have to be changed together.
                                    return occurrences(kEmitOrder, k) == 1 &&
                                           occurrences(kDescribeOrder, k) == 1 &&
                                           occurrences(kPollOrder, k) == (k->step ? 1 : 0) &&
                                           occurrences(kReadingAttributes, k) ==
                                               (k->readsAttributes ? 1 : 0);
                                  }),
              "every kind once in every phase's list; in the poll only with a step");
// The assertion above shows that each of the 9 kinds is in kDescribeOrder once; equal sizes then
// leave no room there for a row that kEmitOrder lacks. kPollOrder is shorter by design, so its
// entries are checked one by one.
static_assert(std::size(kDescribeOrder) == std::size(kEmitOrder) &&
                  std::ranges::all_of(kPollOrder,
                                      [](const StatusKindRow* k) {
                                        return occurrences(kEmitOrder, k) == 1;
                                      }),
              "the lists hold the kinds of kEmitOrder only");
static_assert(std::ranges::all_of(kReadingAttributes,
                                  [](const StatusKindRow* k) {
                                    // The step is tested first because a kind may have none, and
                                    // reading through a null pointer would not compile in a
                                    // constant expression.
                                    return k->step != nullptr && k->step->patterns != nullptr;
                                  }),
              "a kind whose attributes are read has patterns to read them by");

}  // namespace

// The label shows the `qmgr` argument, while the look-ups use the configured name from the
// context, so a caller can choose the displayed name without affecting what is found.
void addQMgrLabels(const RowContext& c, LabelRow& row, std::string_view qmgr) {
  row.add(qmgr);
  row.add(c.platform);
  row.add(c.lib.GetObjectDescription(c.qmgrName, xbmetric::OBJ_QMGR));
  // Added last, since "hostname" follows the fixed labels. Without the flag nothing is added, not
  // even an empty value, which matches labelCount.
  if (c.hostname) row.add(c.lib.GetQueueManagerAttribute(c.qmgrName, XBCACF_HOST_NAME));
}

// The library returns no value for a queue it does not know as monitored. In that case `*word` is
// left as it was, so callers must test the result before using it. Any usage other than
// XBUS_TRANSMISSION gives NORMAL.
bool queueUsageWord(const RowContext& c, const std::string& queue, std::string_view* word) {
  const std::optional<int64_t> usage = c.lib.GetQueueUsage(queue);
  if (!usage) return false;
  *word = *usage == XBUS_TRANSMISSION ? "XMITQ" : "NORMAL";
  return true;
}

const std::string& StatusKindRow::patternsIn(const config::Config& cf) const {
  // The function returns a reference, so the empty case needs a string that outlives the call. It
  // is created once and never deleted, so the reference stays valid even while other statics are
  // destroyed at exit. In the other case the reference belongs to `cf` and lasts only as long as
  // it does.
  static const std::string* const none = new std::string;
  return step != nullptr && step->patterns != nullptr ? cf.*(step->patterns) : *none;
}

// Returns a view of the static array, so nothing is copied and the list stays valid for the whole
// run. The same holds for the three functions below.
KindList kindsInEmitOrder() {
  return kEmitOrder;
}

KindList kindsInDescribeOrder() {
  return kDescribeOrder;
}

// Holds eight of the nine kinds, without regard to platform or configuration; a caller still has
// to apply onPlatform and the step's `runs`, which may be null.
KindList kindsInPollOrder() {
  return kPollOrder;
}

KindList kindsReadingAttributes() {
  return kReadingAttributes;
}

// Searches kEmitOrder because it holds every kind, including page sets, which the poll list leaves
// out. The match is exact and case-sensitive: "topic" finds kTopicKind, "Topic" finds nothing.
const StatusKindRow* kindOfWord(std::string_view objectWord) {
  for (const StatusKindRow* k : kEmitOrder) {
    if (k->objectWord == objectWord) return k;
  }
  return nullptr;
}

}  // namespace xbprom
