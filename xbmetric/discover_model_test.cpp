// The parts of discovery that need no queue manager: the metadata decoders,
// the metric names, the name filters, the checks, and the publication rules,
// on messages built by the binding's encoder.
#include <gtest/gtest.h>

#include "xbmetric/discover.h"
#include "xbmetric/globals.h"
#include "xbmetric/status.h"
#include "xbmetric/testing/logcapture.h"

namespace xbmetric {
namespace {

using zarvo::PCFParameter;

// Wraps `members` in one group parameter. The tests nest parameters this way because the metadata
// readers look for one group per class, type or element.
PCFParameter group(int32_t id, std::vector<PCFParameter> members) {
  PCFParameter g;
  g.Type = XBCFT_GROUP;
  g.Parameter = id;
  g.GroupList = std::move(members);
  return g;
}

// A message of these parameters as the queue manager sends it, decoded again.
std::vector<uint8_t> message(const std::vector<PCFParameter>& params,
                             int32_t control = XBCFC_LAST) {
  // `ParameterCount` takes the number of top-level parameters, so a group counts as one however
  // many members it holds. It has to be set before `h.Bytes()`, which encodes the header ahead of
  // the parameters. With one `pcfInt` and one `pcfString` the count is 2.
  zarvo::XBCFH h = zarvo::NewXBCFH();
  h.Type = XBCFT_STATISTICS;
  h.Version = 1;
  h.Control = control;
  h.ParameterCount = static_cast<int32_t>(params.size());
  std::vector<uint8_t> bytes = h.Bytes();
  for (const PCFParameter& p : params) {
    const std::vector<uint8_t> b = p.Bytes();
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}
// Encodes the parameters and decodes them again, so that the readers under test get what
// `parsePCFResponse` produces and not the hand-built structures. The "last" flag is dropped here;
// `ParsePCFResponseTest` checks it.
std::vector<PCFParameter> wire(const std::vector<PCFParameter>& params) {
  return parsePCFResponse(message(params)).first;
}

TEST(ParsePCFResponseTest, ReadsTheHeadersCountOfParameters) {
  // The header counts two parameters. The third is appended behind them without touching the
  // count, so a decoder that simply ran to the end of the bytes would return three.
  std::vector<uint8_t> bytes = message({pcfInt(1, 10), pcfString(2, "two")}, XBCFC_NOT_LAST);
  const std::vector<uint8_t> extra = pcfInt(3, 30).Bytes();
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  auto [params, last] = parsePCFResponse(bytes);
  EXPECT_FALSE(last);
  ASSERT_EQ(params.size(), 2u) << "bytes beyond the count are not parameters";
  EXPECT_EQ(params[1].String, std::vector<std::string>{"two"});

  // A count larger than the bytes hold stops at their end.
  bytes.resize(bytes.size() - extra.size());
  // Changes the header's parameter count so that it promises more than the two parameters still
  // present. The extra parameter has to be cut off first, or the larger count would rightly take
  // it in and the result would be 3.
  bytes[32] = 9;
  EXPECT_EQ(parsePCFResponse(bytes).first.size(), 2u);
  EXPECT_TRUE(parsePCFResponse(message({})).second);

  // Twenty bytes are too few for a header, since the parameter count alone lies at byte 32. The
  // result is no parameters and "last" set, so a caller that reads until the last message does not
  // wait for more.
  const auto [none, noneLast] = parsePCFResponse(std::vector<uint8_t>(20, 0));
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(noneLast);
}

// A complete class description as a metadata message carries it. `id` becomes the key in
// `AllMetrics::Classes`, and `name` also goes into the description and the types topic, so a test
// can tell which group a stored field came from.
PCFParameter classGroup(int32_t id, const std::string& name) {
  return group(
      XBGACF_MONITOR_CLASS,
      {pcfInt(XBIAMO_MONITOR_CLASS, id), pcfInt(XBIAMO_MONITOR_FLAGS, 1),
       pcfString(XBCAMO_MONITOR_CLASS, name), pcfString(XBCAMO_MONITOR_DESC, name + " desc"),
       pcfString(XBCA_TOPIC_STRING, "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/" + name + "/TYPES")});
}

TEST(MetadataTest, ClassesComeFromTheirGroupsWithoutStatapp) {
  AllMetrics model;
  testing::LogCapture log;
  // Four parameters go in and two classes come out: STATAPP is left out with a debug line, and the
  // topic string outside a group is passed over without an error.
  EXPECT_TRUE(readClasses(model, wire({classGroup(0, "CPU"), classGroup(5, "STATAPP"),
                                       classGroup(3, "STATQ"), pcfString(XBCA_TOPIC_STRING, "x")}))
                  .ok());
  ASSERT_EQ(model.Classes.size(), 2u);
  const MonClass& q = model.Classes.at(3);
  EXPECT_EQ(q.Name, "STATQ");
  EXPECT_EQ(q.Description, "STATQ desc");
  EXPECT_EQ(q.flags, 1);
  EXPECT_EQ(q.typesTopic, "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/STATQ/TYPES");
  EXPECT_EQ(q.Parent, &model);
  EXPECT_TRUE(q.Types.empty());
  EXPECT_EQ(log.at("debug"),
            std::vector<std::string>{"Not subscribing to Class STATAPP resources"});

  // A class without an id is class 0; a later class of one id replaces the earlier.
  EXPECT_TRUE(readClasses(model, wire({group(XBGACF_MONITOR_CLASS,
                                             {pcfString(XBCAMO_MONITOR_CLASS, "DISK")})}))
                  .ok());
  // Key 0 held "CPU" from the first message. The second call works on the same model, so "DISK"
  // here shows both the default id and the replacement.
  EXPECT_EQ(model.Classes.at(0).Name, "DISK");
}

// A reader stores a group once its members have been read, so the group with the unknown parameter
// leaves no entry. Groups before it stay and groups after it are not reached: of the classes 7, 8
// and 9, with the bad member in 8, only 7 is in the model afterwards.
TEST(MetadataTest, AnUnknownGroupMemberEndsTheReaderKeepingWhatWasRead) {
  const struct {
    const char* reader;
    std::string want;
  } cases[] = {{"classes", "Unknown parameter 9999 in class discovery"},
               {"types", "Unknown parameter 9999 in type discovery"},
               {"elements", "Unknown parameter 9999 in type discovery"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    AllMetrics model;
    MonClass& cl = model.Classes[3];
    cl.Name = "STATQ";
    // Type 1 is created here for the elements case. The types case therefore uses id 2, whose
    // presence afterwards can only come from the reader.
    MonType& ty = cl.Types[1];
    const std::string reader = c.reader;
    zarvo::Error err;
    if (reader == "classes") {
      err = readClasses(
          model,
          wire({classGroup(7, "DISK"),
                group(XBGACF_MONITOR_CLASS, {pcfInt(XBIAMO_MONITOR_CLASS, 8), pcfInt(9999, 1)}),
                classGroup(9, "LATER")}));
      // `count` is used for these checks because `operator[]` on the map would create the very
      // entry whose absence is being tested.
      EXPECT_EQ(model.Classes.count(7), 1u);
      EXPECT_EQ(model.Classes.count(8), 0u);
      EXPECT_EQ(model.Classes.count(9), 0u);
    } else if (reader == "types") {
      err = readTypes(cl,
                      wire({group(XBGACF_MONITOR_TYPE, {pcfInt(XBIAMO_MONITOR_TYPE, 2),
                                                        pcfString(XBCAMO_MONITOR_TYPE, "PUT")}),
                            group(XBGACF_MONITOR_TYPE, {pcfString(9999, "?")})}),
                      "");
      EXPECT_EQ(cl.Types.count(2), 1u);
    } else {
      err = readElements(
          ty, wire({group(XBGACF_MONITOR_ELEMENT, {pcfInt(XBIAMO_MONITOR_ELEMENT, 0),
                                                   pcfString(XBCAMO_MONITOR_DESC, "Open count")}),
                    group(XBGACF_MONITOR_ELEMENT, {pcfInt(9999, 1)})}));
      EXPECT_EQ(ty.Elements.count(0), 1u);
    }
    EXPECT_EQ(err.text(), c.want);
  }
}

PCFParameter typeGroup(int32_t id, const std::string& name) {
  return group(XBGACF_MONITOR_TYPE,
               {pcfInt(XBIAMO_MONITOR_TYPE, id), pcfString(XBCAMO_MONITOR_TYPE, name),
                pcfString(XBCAMO_MONITOR_DESC, name + " desc"),
                pcfString(XBCA_TOPIC_STRING, "meta/" + name + "/ELEMENTS")});
}

// A type is kept when its name occurs somewhere in the selector text, which is a substring search
// and not a comparison of list items. "PUT" therefore keeps UT as well as PUT, and "NONE" contains
// none of the six names and keeps nothing. Classes other than STATQ ignore the selector.
TEST(MetadataTest, TheSelectorLimitsOnlyTheQueueStatisticsTypes) {
  const std::vector<PCFParameter> types =
      wire({typeGroup(0, "OPENCLOSE"), typeGroup(1, "INQSET"), typeGroup(2, "PUT"),
            typeGroup(3, "GET"), typeGroup(4, "GENERAL"), typeGroup(5, "UT")});
  const struct {
    const char* className;
    const char* selector;
    std::vector<int32_t> kept;
  } cases[] = {
      {"STATQ", "", {0, 1, 2, 3, 4, 5}},
      {"STATQ", "PUT", {2, 5}},  // the name only has to occur in the selector
      {"STATQ", "PUT,GET", {2, 3, 5}},
      {"STATQ", "NONE", {}},
      {"STATMQI", "PUT", {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.className) + " " + c.selector);
    MonClass cl;
    cl.Name = c.className;
    testing::LogCapture log;
    EXPECT_TRUE(readTypes(cl, types, c.selector).ok());
    std::vector<int32_t> kept;
    for (const auto& [id, ty] : cl.Types) kept.push_back(id);
    // The ids are sorted so that the comparison does not depend on the order in which the map is
    // walked.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    // One debug line is expected for each type left out: selector "PUT" keeps two of six, which
    // gives four lines.
    EXPECT_EQ(log.at("debug").size(), 6 - c.kept.size());
    // The parent must be the `MonClass` object passed in. It is a plain pointer, so `cl` has to
    // stay in place for as long as its types are used.
    for (const auto& [id, ty] : cl.Types) EXPECT_EQ(ty.Parent, &cl);
  }
  MonClass q;
  q.Name = "STATQ";
  ASSERT_TRUE(readTypes(q, types, "").ok());
  const MonType& put = q.Types.at(2);
  EXPECT_EQ(put.Name, "PUT");
  EXPECT_EQ(put.Description, "PUT desc");
  EXPECT_EQ(put.elementTopic, "meta/PUT/ELEMENTS");
}

// The topic string at the top level of the message belongs to the type and becomes its
// `ObjectTopic`, with `%s` kept where the object name goes. The groups become elements keyed by
// their id, here 1 and 4, so the ids need not be consecutive.
TEST(MetadataTest, ElementsGetTheirObjectTopicAndMetricNames) {
  MonType ty;
  const std::vector<PCFParameter> params =
      wire({pcfString(XBCA_TOPIC_STRING, "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/%s/PUT"),
            pcfInt(XBIAMO_MONITOR_CLASS, 3),  // other top-level parameters are skipped
            group(XBGACF_MONITOR_ELEMENT,
                  {pcfInt(XBIAMO_MONITOR_ELEMENT, 1),
                   pcfInt(XBIAMO_MONITOR_DATATYPE, XBIAMO_MONITOR_DELTA),
                   pcfString(XBCAMO_MONITOR_DESC, "Interval total put byte count")}),
            group(XBGACF_MONITOR_ELEMENT, {pcfInt(XBIAMO_MONITOR_ELEMENT, 4),
                                           pcfInt(XBIAMO_MONITOR_DATATYPE, XBIAMO_MONITOR_UNIT),
                                           pcfString(XBCAMO_MONITOR_DESC, "Failed put count")})});
  ASSERT_TRUE(readElements(ty, params).ok());
  EXPECT_EQ(ty.ObjectTopic, "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/%s/PUT");
  ASSERT_EQ(ty.Elements.size(), 2u);
  const MonElement& bytes = ty.Elements.at(1);
  EXPECT_EQ(bytes.Parent, &ty);
  EXPECT_EQ(bytes.Datatype, XBIAMO_MONITOR_DELTA);
  EXPECT_EQ(bytes.Description, "Interval total put byte count");
  // The name is already set when `readElements` returns. "byte count" has become the closing
  // "bytes", and "total" has moved to stand just before it.
  EXPECT_EQ(bytes.MetricName, "interval_put_total_bytes");
  EXPECT_TRUE(bytes.Values.empty());
  EXPECT_EQ(ty.Elements.at(4).MetricName, "failed_put_count");

  // Translations are matched to existing elements by id. Of the three groups, 1 finds its element
  // and brings a text, 4 finds its element but brings no text, and 99 finds no element. The reader
  // returns no error, so the effects on `ty` are all there is to check.
  readElementsNLS(
      ty, wire({group(XBGACF_MONITOR_ELEMENT,
                      {pcfInt(XBIAMO_MONITOR_ELEMENT, 1), pcfInt(XBIAMO_MONITOR_DATATYPE, 2),
                       pcfString(XBCAMO_MONITOR_DESC, "Gesamtzahl der eingereihten Byte")}),
                group(XBGACF_MONITOR_ELEMENT,
                      {pcfInt(XBIAMO_MONITOR_ELEMENT, 4), pcfString(XBCAMO_MONITOR_DESC, "")}),
                group(XBGACF_MONITOR_ELEMENT,
                      {pcfInt(XBIAMO_MONITOR_ELEMENT, 99), pcfString(XBCAMO_MONITOR_DESC, "x")})}));
  EXPECT_EQ(ty.Elements.at(1).DescriptionNLS, "Gesamtzahl der eingereihten Byte");
  EXPECT_EQ(ty.Elements.at(4).DescriptionNLS, "") << "an empty translation is not taken";
  EXPECT_EQ(ty.Elements.count(99), 0u) << "translations add no elements";
}

// Names are lower case with runs of blanks, slashes and dashes turned into one underscore, and the
// unit is moved to or added at the end. Sizes end in "bytes" whether the datatype is KB, MB or GB,
// and microseconds end in "seconds": "Log - write size" in KB gives "log_write_size_bytes", while
// "Log - bytes in use" already has the word and only has it moved. These names are what users see
// as metrics, so a changed row means a renamed metric.
TEST(FormatDescriptionTest, MetricNamesFromDescriptionsAndUnits) {
  const struct {
    const char* description;
    int32_t datatype;
    const char* want;
  } cases[] = {
      {"User CPU time percentage", XBIAMO_MONITOR_HUNDREDTHS, "user_cpu_time_percentage"},
      {"Interval total put byte count", XBIAMO_MONITOR_DELTA, "interval_put_total_bytes"},
      {"Log - bytes in use", XBIAMO_MONITOR_MB, "log_in_use_bytes"},
      {"Log - write latency", XBIAMO_MONITOR_MICROSEC, "log_write_latency_seconds"},
      {"Messages expired", XBIAMO_MONITOR_DELTA, "expired_messages"},
      {"Lock contention count", XBIAMO_MONITOR_UNIT, "lock_contention_count"},
      {"Interval total put count", XBIAMO_MONITOR_DELTA, "interval_put_total_count"},
      {"Put non-persistent messages - byte count", XBIAMO_MONITOR_DELTA,
       "put_non_persistent_messages_bytes"},
      {"Log - logical bytes written", XBIAMO_MONITOR_DELTA, "log_logical_written_bytes"},
      {"Queue depth - percentage of maximum", XBIAMO_MONITOR_PERCENT,
       "queue_depth_of_maximum_percentage"},
      {"Failed create/alter/resume subscription count", XBIAMO_MONITOR_DELTA,
       "failed_create_alter_resume_subscription_count"},
      {"Backlog byte count", XBIAMO_MONITOR_UNIT, "backlog_bytes"},
      {"File system - bytes max", XBIAMO_MONITOR_GB, "file_system_max_bytes"},
      {"RAM total bytes", XBIAMO_MONITOR_MB, "ram_total_bytes"},
      {"Log - write size", XBIAMO_MONITOR_KB, "log_write_size_bytes"},
      {"Queue depth", XBIAMO_MONITOR_UNIT, "queue_depth"},
      {"Concurrent connections - high water mark", XBIAMO_MONITOR_UNIT,
       "concurrent_connections_high_water_mark"},
      {"Acknowledgement latency", XBIAMO_MONITOR_MICROSEC, "acknowledgement_latency_seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    MonElement e;
    e.Description = c.description;
    e.Datatype = c.datatype;
    EXPECT_EQ(formatDescription(e), c.want);
  }
}

// The trace pairs the description with the name derived from it, which lets an unexpected metric
// name be followed back to the metadata.
TEST(FormatDescriptionTest, TheTraceShowsBothNames) {
  testing::LogCapture log(true);
  MonElement e;
  e.Description = "Open count";
  e.Datatype = XBIAMO_MONITOR_DELTA;
  EXPECT_EQ(formatDescription(e), "open_count");
  EXPECT_EQ(log.at("trace"),
            std::vector<std::string>{"  [formatDescription] in:Open count out:open_count"});
}

// A model with one queue manager type, one queue type and one replica type,
// each with elements of these descriptions.
AllMetrics modelWith(const std::vector<std::string>& qmgr, const std::vector<std::string>& queue,
                     const std::vector<std::string>& replica) {
  // The three types stand for the three levels at which names are compared. The queue manager's
  // topic has no `%s`, the queue's has one, and the replica's has one under the class NHAREPLICA.
  // Element parents are left unset, so code that follows `Parent` cannot be tested on this model.
  AllMetrics m;
  auto fill = [](MonType& ty, const std::vector<std::string>& ds) {
    // Ids count up from 0 within one type, so equal descriptions still give separate elements and
    // a clash of names is not hidden by one entry overwriting another.
    int32_t id = 0;
    for (const std::string& d : ds) {
      MonElement& e = ty.Elements[id++];
      e.Description = d;
      e.Datatype = XBIAMO_MONITOR_DELTA;
      e.MetricName = formatDescription(e);
    }
  };
  MonClass& api = m.Classes[2];
  api.Name = "STATMQI";
  api.Types[1].ObjectTopic = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATMQI/OPENCLOSE";
  fill(api.Types[1], qmgr);
  MonClass& q = m.Classes[3];
  q.Name = "STATQ";
  q.Types[0].ObjectTopic = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/%s/OPENCLOSE";
  fill(q.Types[0], queue);
  MonClass& r = m.Classes[4];
  r.Name = "NHAREPLICA";
  r.Types[0].ObjectTopic = "$SYS/XB/INFO/QMGR/QM1/Monitor/NHAREPLICA/REPLICATION/%s";
  fill(r.Types[0], replica);
  return m;
}

// "Open count" gives "open_count" at all three levels in the first case and is accepted, since a
// name need only be unique within its level. In the other cases two different descriptions at one
// level shrink to the same name: "Bytes sent" and "Bytes  sent" differ by a blank and both give
// "bytes_sent".
TEST(UniqueNamesTest, NamesMustDifferWithinEachLevel) {
  const struct {
    const char* name;
    AllMetrics model;
    std::string want;
  } cases[] = {
      {"distinct", modelWith({"Open count", "Close count"}, {"Open count"}, {"Open count"}), ""},
      {"blanks, slashes and dashes collapse",
       modelWith({"Open / close count", "Open-close count"}, {}, {}),
       "Non-unique metric description 'open_close_count'"},
      {"per queue", modelWith({}, {"Put / get count", "Put get count"}, {}),
       "Non-unique metric description 'put_get_count'"},
      {"per replica", modelWith({}, {}, {"Bytes sent", "Bytes  sent"}),
       "Non-unique metric description 'bytes_sent'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An `Error` without a finding has an empty text, so the accepted case goes through the same
    // comparison as the rejected ones.
    EXPECT_EQ(checkUniqueMetricNames(c.model).text(), c.want);
  }
}

// The star also stands for no characters at all, so "APP.*" matches "APP.". The dot is an ordinary
// character, which is why "APPX" fails, and an item without a star must equal the whole name.
TEST(FilterTest, PatternsMatchNamesAndGenericNames) {
  const struct {
    const char* item;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "ANY.QUEUE", true},        {"APP.*", "APP.ONE", true},   {"APP.*", "APP.", true},
      {"APP.*", "APPX", false},        {"APP.ONE", "APP.ONE", true}, {"APP.ONE", "app.one", false},
      {"APP.ONE", "APP.ONE.X", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " " + c.name);
    EXPECT_EQ(patternMatches(c.item, c.name), c.match);
  }
}

// A name passes when an inclusion matches it, or there are no inclusions, and no exclusion matches
// it. A list of exclusions alone therefore starts from all names, and " , " has no items and lets
// everything through. The result keeps the order of `names`, not of the patterns: "OTHER,APP.ONE"
// returns APP.ONE first.
TEST(FilterTest, InclusionsAndExclusions) {
  // The padded and the empty entry check the cleaning of the names: " SYSTEM.X " is compared and
  // returned as "SYSTEM.X", and the empty one is dropped even when everything passes.
  const std::vector<std::string> names = {"APP.ONE",    "APP.TEST1", "APP.TWO",
                                          " SYSTEM.X ", "",          "OTHER"};
  const struct {
    const char* patterns;
    std::vector<std::string> want;
  } cases[] = {
      {"APP.*, !APP.TEST*", {"APP.ONE", "APP.TWO"}},
      {"!SYSTEM.*", {"APP.ONE", "APP.TEST1", "APP.TWO", "OTHER"}},
      {"OTHER,APP.ONE", {"APP.ONE", "OTHER"}},
      {" , ", {"APP.ONE", "APP.TEST1", "APP.TWO", "SYSTEM.X", "OTHER"}},
      {"!APP.*,!OTHER", {"SYSTEM.X"}},
      {"NOTHING", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patterns);
    EXPECT_EQ(FilterRegExp(c.patterns, names), c.want);
  }
}

// For 100 queues the need is 100 * 5 + 30 = 530, so 529 fails and 530 passes.
TEST(ChecksTest, TheHandleLimitCoversFiveHandlesAQueueAndThirtyMore) {
  initConnection("");
  connectionInfo& ci = currentConnection();
  ci.usePublications = true;
  ci.si.maxHandles = 529;
  EXPECT_EQ(checkHandleLimit(ci, 100).text(),
            "MAXHANDS attribute on queue manager needs increasing. Current value = 529. "
            "Recommended minimum based on number of monitored queues = 530");
  ci.si.maxHandles = 530;
  EXPECT_TRUE(checkHandleLimit(ci, 100).ok());
  // The limit stays at 10, far below the need, for the remaining checks. They can pass only
  // because the check does not apply.
  ci.si.maxHandles = 10;
  ci.durableSubPrefix = "XB";
  EXPECT_TRUE(checkHandleLimit(ci, 100).ok()) << "durable subscriptions hold no handles";
  // The durable prefix is taken away again so that `usePublications` alone accounts for the last
  // result.
  ci.durableSubPrefix = "";
  ci.usePublications = false;
  EXPECT_TRUE(checkHandleLimit(ci, 100).ok()) << "no subscriptions without publications";
}

// An empty selector subscribes to every queue statistics type, so depth can come from
// publications. "NONE" subscribes to none of them, so depth has to come from queue status. "PUT"
// appears in a selector with each answer and so does not decide the matter by itself.
TEST(ChecksTest, TheSelectorDecidesWhereQueueDepthComesFrom) {
  const struct {
    const char* selector;
    bool fromStatus;
  } cases[] = {{"PUT,OPENCLOSE", true}, {"INQSET", true},  {"NONE", true}, {"", false},
               {"PUT,GET", false},      {"GENERAL", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(depthFromStatusFor(c.selector), c.fromStatus);
  }
}

// Ten queues ask for a depth of 420, so 419 draws a warning. For channels the suggestion is 20
// above their number: 81 give 101, and 100 are content with 120. At depth 100 both counts fall
// short and the channel text is the one reported. The predefined cases use depth 5000 so that the
// definition type alone causes the error.
TEST(ChecksTest, TheReplyQueueMustHoldWhatArrives) {
  initConnection("");
  connectionInfo& ci = currentConnection();
  ci.usePublications = true;
  ci.si.replyQBaseName = "XB.REPLY.MODEL";
  const struct {
    const char* name;
    int64_t depth;
    size_t queues, channels;
    int64_t defType;
    std::string replyQ2;
    int code;
    std::string text;
  } cases[] = {
      {"depth for 10 queues", 420, 10, 0, XBQDT_TEMPORARY_DYNAMIC, "", 0, ""},
      {"one short", 419, 10, 0, XBQDT_TEMPORARY_DYNAMIC, "", 1,
       "Warning: Maximum queue depth on XB.REPLY.MODEL may be too low. Current value = 419. "
       "Suggested depth based on queue count is at least 420"},
      {"channels replace the queue finding", 100, 10, 81, XBQDT_TEMPORARY_DYNAMIC, "", 1,
       "Warning: Maximum queue depth on XB.REPLY.MODEL may be too low. Current value = 100. "
       "Suggested depth based on channel count is at least 101\n"},
      {"enough for the channels", 120, 0, 100, XBQDT_TEMPORARY_DYNAMIC, "", 0, ""},
      {"a predefined queue for both", 5000, 10, 0, XBQDT_PREDEFINED, "", 2,
       "Error: ReplyQ parameter XB.REPLY.MODEL must refer to a MODEL queue,"},
      {"the same queue named twice", 5000, 10, 0, XBQDT_PREDEFINED, "XB.REPLY.MODEL", 2,
       "Error: ReplyQ parameter XB.REPLY.MODEL must refer to a MODEL queue,"},
      {"a second queue", 5000, 10, 0, XBQDT_PREDEFINED, "XB.REPLY.2", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every case, because `ci` is the live connection and would otherwise carry the second
    // queue's name over from the case before.
    ci.si.replyQ2BaseName = c.replyQ2;
    const ConfigFinding f = verifyFindings(ci, {c.depth, c.defType}, c.queues, c.channels);
    EXPECT_EQ(f.severity, c.code);
    EXPECT_EQ(f.err.text(), c.text);
  }
  // Depth 10 for ten queues would be a warning with publications on, as the 419 case shows.
  ci.usePublications = false;
  EXPECT_EQ(verifyFindings(ci, {10, XBQDT_TEMPORARY_DYNAMIC}, 10, 0).severity, 0)
      << "without publications the queue count does not matter";
}

// The rules by which publications become values.
class PublicationTest : public ::testing::Test {
 protected:
  // The model and the object tables are process-wide, so they are cleared and filled anew for each
  // test; otherwise values and queues from an earlier test would remain. The ids chosen here
  // (class 2 type 1, class 3 type 2, class 4 type 0) are the ones the tests publish to.
  void SetUp() override {
    initConnection("");
    AllMetrics& m = globals().metrics;
    m.Classes.clear();
    MonType& qmgr = m.Classes[2].Types[1];
    m.Classes[2].Name = "STATMQI";
    qmgr.ObjectTopic = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATMQI/OPENCLOSE";
    element(qmgr, 0, XBIAMO_MONITOR_DELTA);
    MonType& put = m.Classes[3].Types[2];
    m.Classes[3].Name = "STATQ";
    put.ObjectTopic = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/%s/PUT";
    element(put, 0, XBIAMO_MONITOR_DELTA);
    element(put, 1, XBIAMO_MONITOR_UNIT);
    MonType& nha = m.Classes[4].Types[0];
    m.Classes[4].Name = "NHAREPLICA";
    nha.ObjectTopic = "$SYS/XB/INFO/QMGR/QM1/Monitor/NHAREPLICA/REPLICATION/%s";
    element(nha, 3, XBIAMO_MONITOR_UNIT);

    ObjTable& q = globals().queueObjects;
    q.clear();
    // The three queues cover the states that matter to a publication: present and settled, no
    // longer present, and present but still in its first collection. Only APP.ONE can receive
    // values.
    q["APP.ONE"].exists = true;
    q["APP.GONE"].exists = false;
    q["APP.NEW"].exists = true;
    q["APP.NEW"].firstCollection = true;
    // The replica table holds just "#", so a value stored for a named instance shows that replicas
    // are not looked up here as queues are in `queueObjects`.
    globals().replicaObjects = {{"#", ObjInfo{}}};
    globals().replicaObjects["#"].exists = true;
  }
  // The datatype decides whether later values are added or replace the earlier one. Names are not
  // filled in, since values are found by element id.
  static void element(MonType& ty, int32_t id, int32_t datatype) {
    ty.Elements[id].Datatype = datatype;
    ty.Elements[id].Parent = &ty;
  }
  // An element's values, as a plain map to compare.
  static std::unordered_map<std::string, int64_t> values(int32_t cl, int32_t ty, int32_t el) {
    // `at` throws for a wrong id, so a mistyped one fails the test instead of creating an empty
    // element. The result is a copy and does not follow later publications.
    const auto& v = globals().metrics.Classes.at(cl).Types.at(ty).Elements.at(el).Values;
    return {v.begin(), v.end()};
  }
  // Applies the publication directly, without `beginPublicationPass`, so all publications of one
  // test belong to the same pass. That is why delta values of successive calls add up.
  static void publish(std::vector<PCFParameter> params) { applyPublication(wire(params)); }
  // Class 3 and type 2 select the PUT type from `SetUp`. The plain parameter ids 0 and 1 are its
  // element ids: 0 is the delta element and 1 the replaced one.
  static std::vector<PCFParameter> queuePut(const std::string& queue, int64_t puts, int64_t unit) {
    return {pcfInt(XBIAMO_MONITOR_CLASS, 3),
            pcfInt(XBIAMO_MONITOR_TYPE, 2),
            pcfInt(XBIAMO_MONITOR_FLAGS, 1),
            pcfString(XBCA_Q_NAME, queue),
            pcfString(XBCA_Q_MGR_NAME, "QM1"),
            pcfInt(0, puts),
            pcfInt(1, unit)};
  }
};

TEST_F(PublicationTest, QueueManagerStatisticsGoUnderSelf) {
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 2), pcfInt(XBIAMO_MONITOR_TYPE, 1), pcfInt(0, 7)});
  EXPECT_EQ(values(2, 1, 0), (std::unordered_map<std::string, int64_t>{{"@self", 7}}));
}

TEST_F(PublicationTest, DeltaValuesAddUpAndOthersAreReplaced) {
  publish(queuePut("APP.ONE", 10, 3));
  // The padded name must end up under the same key as the first. The delta element then holds 10 +
  // 5 = 15, and the unit element changes from 3 to 4.
  publish(queuePut(" APP.ONE  ", 5, 4));
  EXPECT_EQ(values(3, 2, 0).at("APP.ONE"), 15);
  EXPECT_EQ(values(3, 2, 1).at("APP.ONE"), 4);
}

// A queue that is not in the table, one marked as not existing and one in its first collection are
// all dropped without a value for either element.
TEST_F(PublicationTest, OnlyQueuesMonitoredAndSettledCount) {
  for (const char* q : {"APP.UNKNOWN", "APP.GONE", "APP.NEW"}) publish(queuePut(q, 1, 1));
  EXPECT_TRUE(values(3, 2, 0).empty());
  EXPECT_TRUE(values(3, 2, 1).empty());
}

TEST_F(PublicationTest, ReplicasAreKeyedByInstanceWithoutATableEntry) {
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 4), pcfInt(XBIAMO_MONITOR_TYPE, 0),
           pcfString(XBCACF_NHA_INSTANCE_NAME, "QM1_B"), pcfInt(3, 4096)});
  EXPECT_EQ(values(4, 0, 3), (std::unordered_map<std::string, int64_t>{{"@NATIVEHA@QM1_B", 4096}}));
}

// Element 0 is the only parameter here that the type knows. The object type, the unknown id 7 and
// the string parameter must be passed over, and looking them up must not add elements, so the
// count stays at 2.
TEST_F(PublicationTest, WhatIsNotAnElementOfTheTypeNeverBecomesAValue) {
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 3), pcfInt(XBIAMO_MONITOR_TYPE, 2),
           pcfString(XBCA_Q_NAME, "APP.ONE"), pcfInt(XBIACF_OBJECT_TYPE, 1), pcfInt(7, 70),
           pcfString(4, "text"), pcfInt(0, 1)});
  const MonType& put = globals().metrics.Classes.at(3).Types.at(2);
  EXPECT_EQ(put.Elements.size(), 2u);
  EXPECT_EQ(values(3, 2, 0).at("APP.ONE"), 1);
  EXPECT_TRUE(values(3, 2, 1).empty());
  // Unknown classes, types and publications without them are dropped.
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 9), pcfInt(XBIAMO_MONITOR_TYPE, 2), pcfInt(0, 5)});
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 3), pcfInt(XBIAMO_MONITOR_TYPE, 9), pcfInt(0, 5)});
  // Type 1 exists in class 2, so the empty result below shows that a missing class is not guessed
  // from the type.
  publish({pcfInt(XBIAMO_MONITOR_TYPE, 1), pcfInt(0, 5)});
  EXPECT_TRUE(values(2, 1, 0).empty());
  EXPECT_EQ(values(3, 2, 0).at("APP.ONE"), 1);
}

// Element 0 is a delta element, so two publications would give 16. Adding applies between
// publications; inside one, the last value stands.
TEST_F(PublicationTest, TheLaterOfTwoValuesOfOneElementCounts) {
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 2), pcfInt(XBIAMO_MONITOR_TYPE, 1), pcfInt(0, 7),
           pcfInt(0, 9)});
  EXPECT_EQ(values(2, 1, 0).at("@self"), 9) << "not added within one publication";
}

// The type is a per-object one and the message has no queue name. It is dropped, and its value is
// not filed under "@self" either.
TEST_F(PublicationTest, TopicsHaveNoKey) {
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 3), pcfInt(XBIAMO_MONITOR_TYPE, 2),
           pcfString(XBCA_TOPIC_NAME, "price/fruit"), pcfInt(0, 5)});
  EXPECT_TRUE(values(3, 2, 0).empty());
}

}  // namespace
}  // namespace xbmetric
