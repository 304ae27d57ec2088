/*
 * Runs the metadata readers, the metric naming and the uniqueness check on PCF data built in
 * memory, with no queue manager behind them. Small builders make class and type groups; the
 * parameter lists pass through `wire` and go to a reader, and the tests then look up the records
 * it stored by id. The order of calls matters in places: elements have to exist before their
 * translations are read, and metric names have to be set before they are checked for duplicates. A
 * log capture has to be alive before the call whose messages it is to show.
 */
#include "xbmetric/metadata.h"

#include <gtest/gtest.h>

#include "xbmetric/globals.h"
#include "xbmetric/status.h"
#include "xbmetric/testing/logcapture.h"
#include "xbmetric/testing/pcfwire.h"

namespace xbmetric {
namespace {

using testing::group;
using testing::message;
using testing::wire;
using zarvo::PCFParameter;

TEST(ParsePCFResponseTest, ReadsTheHeadersCountOfParameters) {
  std::vector<uint8_t> bytes = message({pcfInt(1, 10), pcfString(2, "two")}, XBCFC_NOT_LAST);
  // The third parameter is appended as raw bytes after the message was built, so the header still
  // counts two.
  const std::vector<uint8_t> extra = pcfInt(3, 30).Bytes();
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  auto [params, last] = parsePCFResponse(bytes);
  EXPECT_FALSE(last);
  ASSERT_EQ(params.size(), 2u) << "bytes beyond the count are not parameters";
  EXPECT_EQ(params[1].String, std::vector<std::string>{"two"});

  // A count larger than the bytes hold stops at their end.
  bytes.resize(bytes.size() - extra.size());
  // The count is the last four-byte field of the 36-byte header and so starts at byte 32. In
  // little-endian order this turns 2 into 9, while the bytes hold only two parameters after the
  // resize.
  bytes[32] = 9;
  EXPECT_EQ(parsePCFResponse(bytes).first.size(), 2u);
  EXPECT_TRUE(parsePCFResponse(message({})).second);

  // Twenty bytes are too few for the 36-byte header. Reporting such a message as the last one lets
  // a loop that collects a set end instead of waiting for more.
  const auto [none, noneLast] = parsePCFResponse(std::vector<uint8_t>(20, 0));
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(noneLast);
}

// The description and the topic are derived from the name, so a test can predict them: "STATQ"
// gives "STATQ desc" and a topic ending in "METADATA/STATQ/TYPES". The flags are 1 for every
// class.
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
  // Three groups and a plain string go in and two classes come out: STATAPP is dropped by its
  // name, and the string outside a group is passed over without an error.
  EXPECT_TRUE(readClasses(model, wire({classGroup(0, "CPU"), classGroup(5, "STATAPP"),
                                       classGroup(3, "STATQ"), pcfString(XBCA_TOPIC_STRING, "x")}))
                  .ok());
  ASSERT_EQ(model.Classes.size(), 2u);
  const MonClass& q = model.Classes.at(3);
  EXPECT_EQ(q.Name, "STATQ");
  EXPECT_EQ(q.Description, "STATQ desc");
  EXPECT_EQ(q.flags, 1);
  EXPECT_EQ(q.typesTopic, "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/STATQ/TYPES");
  // The class points back at the very model object that was passed in, so that object has to stay
  // where it is for as long as the pointer is used.
  EXPECT_EQ(q.Parent, &model);
  EXPECT_TRUE(q.Types.empty());
  EXPECT_EQ(log.at("debug"),
            std::vector<std::string>{"Not subscribing to Class STATAPP resources"});

  // A class without an id is class 0; a later class of one id replaces the earlier.
  EXPECT_TRUE(readClasses(model, wire({group(XBGACF_MONITOR_CLASS,
                                             {pcfString(XBCAMO_MONITOR_CLASS, "DISK")})}))
                  .ok());
  // CPU took id 0 in the first call, so finding DISK here shows both the default id and the
  // replacement.
  EXPECT_EQ(model.Classes.at(0).Name, "DISK");
}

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
    MonType& ty = cl.Types[1];
    const std::string reader = c.reader;
    zarvo::Error err;
    if (reader == "classes") {
      err = readClasses(
          model,
          wire({classGroup(7, "DISK"),
                group(XBGACF_MONITOR_CLASS, {pcfInt(XBIAMO_MONITOR_CLASS, 8), pcfInt(9999, 1)}),
                classGroup(9, "LATER")}));
      // A class is stored only once its whole group has been read. Class 7 was complete and stays,
      // class 8 is lost although its id came before the unknown member, and class 9 is never
      // reached.
      EXPECT_EQ(model.Classes.count(7), 1u);
      EXPECT_EQ(model.Classes.count(8), 0u);
      EXPECT_EQ(model.Classes.count(9), 0u);
    } else if (reader == "types") {
      // The unknown member is a string here and an integer in the other two cases; it is refused
      // by its number, whatever kind of value it carries.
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

TEST(MetadataTest, TheSelectorLimitsOnlyTheQueueStatisticsTypes) {
  // UT is in the list to pin down the direction of the search. It occurs inside "PUT", so that
  // selector keeps it, which a comparison of whole names would not do.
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
    // A fresh capture for each case makes the count of messages below start from zero.
    testing::LogCapture log;
    EXPECT_TRUE(readTypes(cl, types, c.selector).ok());
    std::vector<int32_t> kept;
    for (const auto& [id, ty] : cl.Types) kept.push_back(id);
    // The order in which the map yields its ids is not relied on.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    // Each type left out is logged once. With "PUT" two of the six are kept, which gives four
    // messages; for STATMQI all six are kept, which gives none.
    EXPECT_EQ(log.at("debug").size(), 6 - c.kept.size());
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
  // No naming step was called by the test: readElements sets the metric name itself, and it keeps
  // the original description beside it.
  EXPECT_EQ(bytes.MetricName, "interval_put_total_bytes");
  EXPECT_TRUE(bytes.Values.empty());
  EXPECT_EQ(ty.Elements.at(4).MetricName, "failed_put_count");

  // Translations are matched to the elements by id, which is why this runs after readElements. The
  // groups cover a normal translation, an empty one and an id that the type does not have; the
  // reader returns nothing, so the last two are not reported as errors.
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

// Words may move as well as change case. "Interval total put byte count" becomes
// "interval_put_total_bytes": "byte count" turns into "bytes", and "total" moves behind "put".
// "Log - bytes in use" ends in the unit as "log_in_use_bytes", and "Messages expired" is turned
// round to "expired_messages".
TEST(FormatDescriptionTest, MetricNamesFromDescriptionsAndUnits) {
  // The datatype matters where the words do not give the unit. "Log - write size" in
  // XBIAMO_MONITOR_KB gains "_bytes", while "RAM total bytes" in XBIAMO_MONITOR_MB already ends in
  // it and gains nothing. The latencies in XBIAMO_MONITOR_MICROSEC end in "_seconds".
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

TEST(FormatDescriptionTest, TheTraceShowsBothNames) {
  // Unlike the other captures, this one is passed true; it is also the one whose trace messages
  // are read.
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
  AllMetrics m;
  auto fill = [](MonType& ty, const std::vector<std::string>& ds) {
    int32_t id = 0;
    for (const std::string& d : ds) {
      // The ids count up from 0 within a type, so two descriptions that give the same metric name
      // still occupy two entries and the clash stays visible to the check.
      MonElement& e = ty.Elements[id++];
      e.Description = d;
      e.Datatype = XBIAMO_MONITOR_DELTA;
      // No reader runs on this model, so the name has to be filled in here, by the same function
      // that the check's names normally come from.
      e.MetricName = formatDescription(e);
    }
  };
  MonClass& api = m.Classes[2];
  api.Name = "STATMQI";
  // Without "%s" in its topic this type counts as the queue manager's own.
  api.Types[1].ObjectTopic = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATMQI/OPENCLOSE";
  fill(api.Types[1], qmgr);
  MonClass& q = m.Classes[3];
  q.Name = "STATQ";
  q.Types[0].ObjectTopic = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/%s/OPENCLOSE";
  fill(q.Types[0], queue);
  MonClass& r = m.Classes[4];
  r.Name = "NHAREPLICA";
  // This topic holds "%s" just as the queue type's does, so the placeholder alone does not set
  // replicas apart from queues; the class NHAREPLICA does.
  r.Types[0].ObjectTopic = "$SYS/XB/INFO/QMGR/QM1/Monitor/NHAREPLICA/REPLICATION/%s";
  fill(r.Types[0], replica);
  return m;
}

TEST(UniqueNamesTest, NamesMustDifferWithinEachLevel) {
  // The first case uses "Open count" on all three levels and expects no error, because
  // "open_count" may repeat across levels. The others clash within one level: "Open / close count"
  // and "Open-close count" both give "open_close_count", and a doubled blank in "Bytes  sent"
  // makes no difference to the name.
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
    // A successful check has an empty text, so the same comparison covers the case without
    // duplicates.
    EXPECT_EQ(checkUniqueMetricNames(c.model).text(), c.want);
  }
}

}  // namespace
}  // namespace xbmetric
