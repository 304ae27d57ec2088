/*
 * Applies hand-built publications to a small model and checks which element values they leave,
 * without a queue manager. SetUp rebuilds the model and the object tables for every test,
 * publish() encodes the parameters and applies them, and values() reads one element back. The
 * tests start no pass of their own, so the publications within a test belong to the same pass and
 * their delta values add up.
 */
#include "xbmetric/publications.h"

#include <gtest/gtest.h>

#include <unordered_map>

#include "xbmetric/globals.h"
#include "xbmetric/testing/pcfwire.h"

namespace xbmetric {
namespace {

using testing::wire;
using zarvo::PCFParameter;

// The rules by which publications become values.
class PublicationTest : public ::testing::Test {
 protected:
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
    // One queue for each outcome of the key lookup: APP.ONE is accepted, APP.GONE fails on exists,
    // and APP.NEW fails on firstCollection.
    q["APP.ONE"].exists = true;
    q["APP.GONE"].exists = false;
    q["APP.NEW"].exists = true;
    q["APP.NEW"].firstCollection = true;
    // The table holds only the pattern "#", so a replica's instance name finds no entry here.
    globals().replicaObjects = {{"#", ObjInfo{}}};
    globals().replicaObjects["#"].exists = true;
  }
  static void element(MonType& ty, int32_t id, int32_t datatype) {
    ty.Elements[id].Datatype = datatype;
    // The parent pointer refers to the type inside the model, so `ty` must be the model's own
    // entry and not a copy.
    ty.Elements[id].Parent = &ty;
  }
  // An element's values, as a plain map to compare.
  static std::unordered_map<std::string, int64_t> values(int32_t cl, int32_t ty, int32_t el) {
    // at() throws on a wrong id, where operator[] would add an empty element and let a check for
    // no values pass.
    const auto& v = globals().metrics.Classes.at(cl).Types.at(ty).Elements.at(el).Values;
    return {v.begin(), v.end()};
  }
  static void publish(const std::vector<PCFParameter>& params) { applyPublication(wire(params)); }
  // Ids 0 and 1 are the delta and the unit element of class 3, type 2. The flags and the queue
  // manager name are there as parameters that must be passed over.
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

// Without a queue, topic or replica name the key falls back to "@self".
TEST_F(PublicationTest, QueueManagerStatisticsGoUnderSelf) {
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 2), pcfInt(XBIAMO_MONITOR_TYPE, 1), pcfInt(0, 7)});
  EXPECT_EQ(values(2, 1, 0), (std::unordered_map<std::string, int64_t>{{"@self", 7}}));
}

TEST_F(PublicationTest, DeltaValuesAddUpAndOthersAreReplaced) {
  publish(queuePut("APP.ONE", 10, 3));
  // The blanks around the name are trimmed, so both publications meet under one key: 10 + 5 = 15
  // for the delta, while 4 replaces 3.
  publish(queuePut(" APP.ONE  ", 5, 4));
  EXPECT_EQ(values(3, 2, 0).at("APP.ONE"), 15);
  EXPECT_EQ(values(3, 2, 1).at("APP.ONE"), 4);
}

TEST_F(PublicationTest, OnlyQueuesMonitoredAndSettledCount) {
  // The three are dropped for different reasons: not in the table, in it but not existing, and
  // still before the end of the first pass.
  for (const char* q : {"APP.UNKNOWN", "APP.GONE", "APP.NEW"}) publish(queuePut(q, 1, 1));
  EXPECT_TRUE(values(3, 2, 0).empty());
  EXPECT_TRUE(values(3, 2, 1).empty());
}

TEST_F(PublicationTest, ReplicasAreKeyedByInstanceWithoutATableEntry) {
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 4), pcfInt(XBIAMO_MONITOR_TYPE, 0),
           pcfString(XBCACF_NHA_INSTANCE_NAME, "QM1_B"), pcfInt(3, 4096)});
  EXPECT_EQ(values(4, 0, 3), (std::unordered_map<std::string, int64_t>{{"@NATIVEHA@QM1_B", 4096}}));
}

TEST_F(PublicationTest, WhatIsNotAnElementOfTheTypeNeverBecomesAValue) {
  // Only id 0 gets through: the object type is skipped by its id, 7 is not an element of the type,
  // and the string has no integer to store.
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 3), pcfInt(XBIAMO_MONITOR_TYPE, 2),
           pcfString(XBCA_Q_NAME, "APP.ONE"), pcfInt(XBIACF_OBJECT_TYPE, 1), pcfInt(7, 70),
           pcfString(4, "text"), pcfInt(0, 1)});
  const MonType& put = globals().metrics.Classes.at(3).Types.at(2);
  // Still two elements: an unknown id is looked up, never inserted.
  EXPECT_EQ(put.Elements.size(), 2u);
  EXPECT_EQ(values(3, 2, 0).at("APP.ONE"), 1);
  EXPECT_TRUE(values(3, 2, 1).empty());
  // Unknown classes, types and publications without them are dropped.
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 9), pcfInt(XBIAMO_MONITOR_TYPE, 2), pcfInt(0, 5)});
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 3), pcfInt(XBIAMO_MONITOR_TYPE, 9), pcfInt(0, 5)});
  // Type 1 exists in class 2, but without a class the publication is dropped rather than matched
  // by type alone.
  publish({pcfInt(XBIAMO_MONITOR_TYPE, 1), pcfInt(0, 5)});
  EXPECT_TRUE(values(2, 1, 0).empty());
  EXPECT_EQ(values(3, 2, 0).at("APP.ONE"), 1);
}

// Repeated ids are merged before anything is stored, so even a delta element gets 9 and not 7 + 9
// = 16.
TEST_F(PublicationTest, TheLaterOfTwoValuesOfOneElementCounts) {
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 2), pcfInt(XBIAMO_MONITOR_TYPE, 1), pcfInt(0, 7),
           pcfInt(0, 9)});
  EXPECT_EQ(values(2, 1, 0).at("@self"), 9) << "not added within one publication";
}

// A topic name does not fall back to "@self": the publication is dropped before any entry is made.
TEST_F(PublicationTest, TopicsHaveNoKey) {
  publish({pcfInt(XBIAMO_MONITOR_CLASS, 3), pcfInt(XBIAMO_MONITOR_TYPE, 2),
           pcfString(XBCA_TOPIC_NAME, "price/fruit"), pcfInt(0, 5)});
  EXPECT_TRUE(values(3, 2, 0).empty());
}

}  // namespace
}  // namespace xbmetric
