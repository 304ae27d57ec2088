/*
 * Runs the binding's verbs against a fake client library that records the arguments of its calls
 * and answers through handlers such as onGet and onInq. A test installs a handler, calls a verb on
 * the fixture's connection or object, then checks both what reached the library and what came back
 * to the caller. The fake and the map of registered callbacks are shared by the whole program, so
 * the fixture clears them before a test, and loops that look at the first recorded call reset the
 * fake in every round. The attribute length tables are checked directly, without the fake.
 */
#include "zarvo/xbi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "zarvo/testing/xbmfake.h"
#include "zarvo/xbiattrs.h"
#include "zarvo/xbicb.h"
#include "zarvo/xbiglobals.h"

namespace zarvo {
namespace {

using xbmtest::Fake;

// Sets up a connection with handle 5 and an object with handle 12 without connecting or opening
// anything. Callbacks are registered under "connection/object", so this object's key is "5/12".
class VerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake::get().reset();
    // The callback map is shared beyond this fixture and guarded by its own mutex, which must be
    // held while it is cleared.
    std::lock_guard<std::mutex> lock(globals::callbackMapMutex());
    globals::callbackMap().clear();
    qMgr.hConn = 5;
    qMgr.Name = "QM1";
    object.hObj = 12;
    object.qMgr = &qMgr;
  }
  void TearDown() override {
    std::lock_guard<std::mutex> lock(globals::callbackMapMutex());
    globals::callbackMap().clear();
  }
  static void registerKeys(std::initializer_list<const char*> keys) {
    for (const char* k : keys) addCallback(k, cbInfo{});
  }
  static bool registered(const char* key) { return findCallback(key).has_value(); }

  XBQueueManager qMgr;
  XBObject object;
};

TEST_F(VerbTest, DiscRemovesTheConnectionsCallbacks) {
  // "50/1" catches a comparison by the bare prefix "5" without the slash, and "6/5" one that looks
  // for the 5 on the wrong side of it.
  registerKeys({"5/12", "5/0", "50/1", "6/5"});
  const Error err = qMgr.Disc();
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(Fake::get().disc, std::vector<XBHCONN>{5});
  EXPECT_EQ(qMgr.hConn, XBHC_UNUSABLE_HCONN_VALUE);  // as the library left it
  EXPECT_FALSE(registered("5/12"));
  EXPECT_FALSE(registered("5/0"));
  EXPECT_TRUE(registered("50/1"));
  EXPECT_TRUE(registered("6/5"));
}

TEST_F(VerbTest, DiscFailures) {
  struct Case {
    int32_t reason;
    // Whether the callbacks must still be registered after the failed disconnect. A rejected
    // handle leaves them alone, while a broken connection drops them, although both calls fail.
    bool kept;
  } cases[] = {{XBRC_HCONN_ERROR, true}, {XBRC_CONNECTION_BROKEN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    registerKeys({"5/12"});
    Fake::get().onDisc = [&](XBHCONN*, XBLONG* cc, XBLONG* rc) {
      *cc = XBCC_FAILED;
      *rc = c.reason;
    };
    // Disc can change the handle, so it is put back for each round; the callbacks are looked up by
    // its value.
    qMgr.hConn = 5;
    const Error err = qMgr.Disc();
    EXPECT_EQ(err, Error::FromReturn({XBCC_FAILED, c.reason, "XBDISC"}));
    EXPECT_EQ(registered("5/12"), c.kept);
  }
}

TEST_F(VerbTest, CloseRemovesOnlyThisObjectsCallbackOnSuccess) {
  // "5/120" begins with this object's key and "5/0" shares its connection, so only an exact match
  // of "5/12" removes the right entry.
  registerKeys({"5/12", "5/0", "5/120"});
  const Error err = object.Close(XBCO_NONE);
  EXPECT_TRUE(err.ok());
  ASSERT_EQ(Fake::get().close.size(), 1u);
  EXPECT_EQ(Fake::get().close[0].hConn, 5);
  EXPECT_EQ(Fake::get().close[0].hObj, 12);
  EXPECT_EQ(Fake::get().close[0].options, XBCO_NONE);
  EXPECT_EQ(object.hObj, XBHO_UNUSABLE_HOBJ_VALUE);
  EXPECT_FALSE(registered("5/12"));
  EXPECT_TRUE(registered("5/0"));
  EXPECT_TRUE(registered("5/120"));
}

TEST_F(VerbTest, CloseThatDoesNotSucceedLeavesTheRegistry) {
  registerKeys({"5/12"});
  // A warning with reason XBRC_NONE is the mildest outcome that is not a success, and it is
  // already enough to keep the callback and to return an error.
  Fake::get().onClose = [](XBHOBJ* h, XBLONG* cc, XBLONG* rc) {
    *h = 12;
    *cc = XBCC_WARNING;
    *rc = XBRC_NONE;
  };
  const Error err = object.Close(2);
  EXPECT_EQ(err.text(), "XBCLOSE: XBCC = XBCC_WARNING [1] XBRC = XBRC_NONE [0]");
  EXPECT_EQ(Fake::get().close.at(0).options, 2);
  EXPECT_TRUE(registered("5/12"));
}

TEST_F(VerbTest, ObjectWithoutAConnectionPassesAnUnusableHandle) {
  // The object's qMgr is never set. Close must not follow it, but still calls the library, with
  // the unusable connection handle.
  XBObject orphan;
  orphan.hObj = 3;
  EXPECT_TRUE(orphan.Close(0).ok());
  EXPECT_EQ(Fake::get().close.at(0).hConn, XBHC_UNUSABLE_HCONN_VALUE);
}

TEST_F(VerbTest, GetWithAnEmptyBufferPassesNone) {
  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  auto length = object.Get(md, gmo, {});
  EXPECT_TRUE(length.ok());
  const auto& call = Fake::get().gets.at(0);
  EXPECT_EQ(call.bufferLength, 0);
  // An empty buffer goes to the library as a null pointer with length 0, not as a pointer to
  // nothing.
  EXPECT_TRUE(call.bufferNull);
  EXPECT_EQ(call.hConn, 5);
  EXPECT_EQ(call.hObj, 12);
}

TEST_F(VerbTest, GetOfATruncatedMessageReportsItsFullLength) {
  // The handler fills the 10240 bytes it is offered but reports 20000, as for a message that did
  // not fit.
  Fake::get().onGet = [](::XBMD*, ::XBGMO*, XBLONG offered, uint8_t* data, XBLONG* n, XBLONG* cc,
                         XBLONG* rc) {
    std::memset(data, 'x', static_cast<size_t>(offered));
    *n = 20000;
    *cc = XBCC_FAILED;
    *rc = XBRC_TRUNCATED_MSG_FAILED;
  };
  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  std::vector<uint8_t> buffer(10240);
  auto length = object.Get(md, gmo, buffer);
  EXPECT_EQ(Fake::get().gets.at(0).bufferLength, 10240);
  // The result carries a value and an error at the same time: a caller can read the full length of
  // 20000 from the failed get and try again with a buffer of that size.
  EXPECT_EQ(length.value(), 20000);
  EXPECT_TRUE(length.error().hasReason(XBRC_TRUNCATED_MSG_FAILED));
  EXPECT_EQ(length.error().xbReturn()->verb, "XBGET");
  EXPECT_EQ(buffer[10239], 'x');
}

// GetSlice offers the vector's capacity instead of its size, then sets the size to what was
// written: the smaller of message length and capacity. A message of 500 bytes with room for 100
// gives a size of 100 and a returned length of 500. The data starts at the front, so with 40 bytes
// already in the buffer a message of 60 replaces them and the size becomes 60, not 100.
TEST_F(VerbTest, GetSliceOffersTheCapacity) {
  struct Case {
    const char* name;
    size_t size, capacity;
    XBLONG dataLength;
    size_t wantSize;
  } cases[] = {
      {"empty with room", 0, 100, 10, 10},
      {"message longer than the room", 0, 100, 500, 100},
      {"partly filled buffer", 40, 100, 60, 60},
      {"no room at all", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake::get().reset();
    Fake::get().onGet = [&](::XBMD*, ::XBGMO*, XBLONG offered, uint8_t* data, XBLONG* n, XBLONG*,
                            XBLONG*) {
      const auto written = std::min<XBLONG>(offered, c.dataLength);
      for (XBLONG i = 0; i < written; i++) data[i] = static_cast<uint8_t>(i);
      *n = c.dataLength;
    };
    std::vector<uint8_t> buffer;
    buffer.reserve(c.capacity);
    buffer.resize(c.size);
    // reserve may give more room than asked for, so the length offered is compared with the real
    // capacity.
    const size_t capacity = buffer.capacity();
    XBMD md = NewXBMD();
    XBGMO gmo = NewXBGMO();
    auto length = object.GetSlice(md, gmo, buffer);
    const auto& call = Fake::get().gets.at(0);
    EXPECT_EQ(call.bufferLength, static_cast<XBLONG>(capacity));
    EXPECT_EQ(call.bufferNull, capacity == 0);
    EXPECT_EQ(length.value(), c.dataLength);
    ASSERT_EQ(buffer.size(), c.wantSize);
    // The handler wrote each byte's index, so a shifted start or bytes cleared by the resize after
    // the get would show here.
    for (size_t i = 0; i < buffer.size(); i++) ASSERT_EQ(buffer[i], static_cast<uint8_t>(i));
  }
}

// Lays out what an inquiry returns: integers in selector order, character
// attributes back to back.
struct InqReply {
  std::vector<XBLONG> ints;
  std::string chars;
};

class InqTest : public VerbTest {
 protected:
  void reply(const InqReply& r) {
    // The reply is captured by value because the handler runs later, when the temporary passed to
    // reply() is gone.
    Fake::get().onInq = [r](XBLONG* ints, char* chars, XBLONG charLength, XBLONG*, XBLONG*) {
      for (size_t i = 0; i < r.ints.size(); i++) ints[i] = r.ints[i];
      // Stops the handler before it writes past the buffer if the binding offered fewer bytes than
      // the reply needs.
      ASSERT_LE(r.chars.size(), static_cast<size_t>(charLength));
      std::copy(r.chars.begin(), r.chars.end(), chars);
    };
  }
  // `s` must not be longer than `width`: the subtraction is unsigned and would wrap to a huge
  // count.
  static std::string blank(const std::string& s, size_t width) {
    return s + std::string(width - s.size(), ' ');
  }
};

TEST_F(InqTest, QueueManagerNameAndPlatform) {
  // Integers and characters come back in separate arrays, so the platform is the first integer
  // although its selector is the second. The name loses its padding of 45 blanks on the way to the
  // caller.
  reply({{XBPL_UNIX}, blank("QM1", 48)});
  auto values = object.Inq({XBCA_Q_MGR_NAME, XBIA_PLATFORM});
  ASSERT_TRUE(values.ok());
  const auto& call = Fake::get().inq.at(0);
  EXPECT_EQ(call.hConn, 5);
  EXPECT_EQ(call.hObj, 12);
  EXPECT_EQ(call.selectors, (std::vector<XBLONG>{XBCA_Q_MGR_NAME, XBIA_PLATFORM}));
  EXPECT_EQ(call.intAttrCount, 1);
  EXPECT_FALSE(call.intAttrsNull);
  EXPECT_EQ(call.charAttrLength, 48);
  EXPECT_FALSE(call.charAttrsNull);
  ASSERT_EQ(values.value().size(), 2u);
  EXPECT_EQ(std::get<std::string>(values.value().at(XBCA_Q_MGR_NAME)), "QM1");
  EXPECT_EQ(std::get<int32_t>(values.value().at(XBIA_PLATFORM)), XBPL_UNIX);
}

TEST_F(InqTest, SeveralAttributesInSelectorOrder) {
  // The integers 900, 0 and -1 belong to the first, third and fifth selector. The texts start at
  // offsets 0, 48 and 112, and the last one ends at its NUL, so "XYZ" is dropped.
  reply({{900, 0, -1},
         blank("QM1", 48) + blank("Queue manager one", 64) + std::string("ABCD\0XYZ", 8)});
  auto values = object.InqMap({XBIA_COMMAND_LEVEL, XBCA_Q_MGR_NAME, XBIA_PERFORMANCE_EVENT,
                               XBCA_Q_MGR_DESC, XBIA_MAX_HANDLES, XBCA_VERSION});
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(Fake::get().inq.at(0).intAttrCount, 3);
  EXPECT_EQ(Fake::get().inq.at(0).charAttrLength, 48 + 64 + 8);
  EXPECT_EQ(std::get<int32_t>(values.value().at(XBIA_COMMAND_LEVEL)), 900);
  EXPECT_EQ(std::get<int32_t>(values.value().at(XBIA_PERFORMANCE_EVENT)), 0);
  EXPECT_EQ(std::get<int32_t>(values.value().at(XBIA_MAX_HANDLES)), -1);
  EXPECT_EQ(std::get<std::string>(values.value().at(XBCA_Q_MGR_NAME)), "QM1");
  EXPECT_EQ(std::get<std::string>(values.value().at(XBCA_Q_MGR_DESC)), "Queue manager one");
  EXPECT_EQ(std::get<std::string>(values.value().at(XBCA_VERSION)), "ABCD");
}

TEST_F(InqTest, SecretsAreMasked) {
  struct Case {
    int32_t selector;
    int32_t length;
    std::string stored;
    std::string want;
  };
  // The mask is eight asterisks whatever the secret's length, so it does not give the length away.
  // A value of blanks or NULs counts as not set and comes back empty, which lets a caller tell the
  // two apart.
  const Case cases[] = {
      {XBCA_INITIAL_KEY, 256, blank("the-real-key", 256), "********"},
      {XBCA_INITIAL_KEY, 256, std::string(256, ' '), ""},
      {XBCA_SSL_KEY_REPO_PASSWORD, 1536, blank("repo-secret", 1536), "********"},
      {XBCA_SSL_KEY_REPO_PASSWORD, 1536, std::string(1536, '\0'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.selector) + " " + c.want);
    Fake::get().reset();
    reply({{}, c.stored});
    auto values = object.Inq({c.selector});
    ASSERT_TRUE(values.ok());
    EXPECT_EQ(Fake::get().inq.at(0).charAttrLength, c.length);
    EXPECT_TRUE(Fake::get().inq.at(0).intAttrsNull);
    EXPECT_EQ(std::get<std::string>(values.value().at(c.selector)), c.want);
  }
}

// The mask must replace the secret, not overwrite the start of a string that
// still holds the rest of it beyond its end.
TEST_F(InqTest, AMaskedSecretLeavesNothingOfItInTheReturnedText) {
  const std::string secret = "the-real-key-0123456789-abcdefghijklmnop";
  for (const auto& [selector, length] : {std::pair{XBCA_INITIAL_KEY, size_t{256}},
                                         std::pair{XBCA_SSL_KEY_REPO_PASSWORD, size_t{1536}}}) {
    SCOPED_TRACE(selector);
    Fake::get().reset();
    reply({{}, blank(secret, length)});
    auto values = object.Inq({selector});
    ASSERT_TRUE(values.ok());
    const std::string& got = std::get<std::string>(values.value().at(selector));
    EXPECT_EQ(got, "********");
    const std::string_view storage(got.data(), got.capacity());
    // Writing the mask over the first eight bytes, "the-real", and shortening the string would
    // leave "-key-0123456789" in its storage. Both searches would then find a piece of the secret.
    EXPECT_EQ(storage.find("0123456789"), std::string_view::npos);
    EXPECT_EQ(storage.find("key"), std::string_view::npos);
  }
}

TEST_F(InqTest, NamesComeWithTheirCount) {
  // The binding offers the full 12288 bytes for the names, but the reply uses only 3 * 48 = 144 of
  // them. The queue manager's name therefore has to be read from offset 144 and not from 12288.
  reply({{3}, blank("Q.ONE", 48) + blank("Q.TWO", 48) + blank("Q.THREE", 48) + blank("QM1", 48)});
  auto values = object.Inq({XBIA_NAME_COUNT, XBCA_NAMES, XBCA_Q_MGR_NAME});
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(Fake::get().inq.at(0).charAttrLength, 12288 + 48);
  EXPECT_EQ(std::get<int32_t>(values.value().at(XBIA_NAME_COUNT)), 3);
  EXPECT_EQ(std::get<std::vector<std::string>>(values.value().at(XBCA_NAMES)),
            (std::vector<std::string>{"Q.ONE", "Q.TWO", "Q.THREE"}));
  EXPECT_EQ(std::get<std::string>(values.value().at(XBCA_Q_MGR_NAME)), "QM1");
}

TEST_F(InqTest, NamesWithoutTheirCountGiveNothing) {
  // Without XBIA_NAME_COUNT the number of names is unknown and counts as none. The names then take
  // up no bytes, and the next attribute is read from offset 0.
  reply({{}, blank("QM1", 48)});
  auto values = object.Inq({XBCA_NAMES, XBCA_Q_MGR_NAME});
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(values.value().count(XBCA_NAMES), 0u);
  EXPECT_EQ(std::get<std::string>(values.value().at(XBCA_Q_MGR_NAME)), "QM1");
}

TEST_F(InqTest, NameCountBeyondTheBufferIsCut) {
  std::string names;
  for (int i = 0; i < 256; i++) names += blank("Q" + std::to_string(i), 48);
  // The count claims 100000 names, but 12288 / 48 = 256 is the limit; going by the count would
  // read far beyond the buffer.
  reply({{100000}, names});
  auto values = object.Inq({XBIA_NAME_COUNT, XBCA_NAMES});
  ASSERT_TRUE(values.ok());
  const auto& got = std::get<std::vector<std::string>>(values.value().at(XBCA_NAMES));
  ASSERT_EQ(got.size(), 256u);  // all that 12288 bytes hold
  EXPECT_EQ(got[255], "Q255");
}

TEST_F(InqTest, SelectorsOutsideTheRangesAndUnknownCharacterAttributes) {
  reply({{7}, ""});
  // 0 and 4001 lie outside both selector ranges: they are passed on but neither counted nor
  // returned. 3999 is in the character range with no known length, so it takes no bytes and comes
  // back as an empty text.
  auto values = object.Inq({0, XBIA_Q_TYPE, 3999, 4001});
  ASSERT_TRUE(values.ok());
  const auto& call = Fake::get().inq.at(0);
  EXPECT_EQ(call.selectors.size(), 4u);  // all passed on
  EXPECT_EQ(call.intAttrCount, 1);
  EXPECT_EQ(call.charAttrLength, 0);
  EXPECT_TRUE(call.charAttrsNull);
  EXPECT_EQ(values.value().size(), 2u);
  EXPECT_EQ(std::get<int32_t>(values.value().at(XBIA_Q_TYPE)), 7);
  EXPECT_EQ(std::get<std::string>(values.value().at(3999)), "");
}

TEST_F(InqTest, FailureGivesNoMap) {
  Fake::get().onInq = [](XBLONG*, char*, XBLONG, XBLONG* cc, XBLONG* rc) {
    *cc = XBCC_FAILED;
    *rc = XBRC_SELECTOR_ERROR;
  };
  auto values = object.Inq({XBCA_Q_MGR_NAME});
  // A failed inquiry has no value at all, unlike a truncated get, whose length remains readable
  // next to the error.
  EXPECT_FALSE(values.hasValue());
  EXPECT_EQ(values.error(), Error::FromReturn({XBCC_FAILED, XBRC_SELECTOR_ERROR, "XBINQ"}));
}

TEST(CharAttrTableTest, Lengths) {
  EXPECT_EQ(internal::builtInCharAttrLengths().size(), 58u);
  const std::pair<int32_t, int32_t> cases[] = {
      {XBCA_LU62_ARM_SUFFIX, 2},
      {XBCA_QSG_NAME, 4},
      {XBCA_VERSION, 8},
      {XBCA_IGQ_USER_ID, 12},
      {XBCA_INSTALLATION_NAME, 16},
      {XBCA_DNS_GROUP, 18},
      {XBCA_CLUSTER_WORKLOAD_DATA, 32},
      {XBCA_STREAM_QUEUE_NAME, 48},
      {XBCA_XMIT_Q_NAME, 48},
      {XBCA_TRIGGER_DATA, 64},
      {XBCA_USER_DATA, 128},
      {XBCA_SSL_KEY_REPOSITORY, 256},
      {XBCA_INITIAL_KEY, 256},
      {XBCA_SSL_KEY_REPO_PASSWORD, 1536},
      {XBCA_NAMES, 12288},
      {XBCA_CLUSTER_Q_MGR_NAME, 0},
      {XBIA_PLATFORM, 0},
      {9999, 0},
  };
  // A length of 0 stands for "not in the table", which covers integer selectors, unknown numbers
  // and character attributes without an entry.
  for (auto [selector, length] : cases) {
    SCOPED_TRACE(selector);
    EXPECT_EQ(getAttrLength(selector), length);
  }
}

TEST(CharAttrTableTest, NewAttributesFromTheGlue) {
  XBLONG selectors[MAX_NEW_XBCA_ATTRS];
  XBLONG lengths[MAX_NEW_XBCA_ATTRS];
  // The return value is the number of entries written. It would be -1, with nothing written, if
  // the table outgrew MAX_NEW_XBCA_ATTRS, the size both arrays must have.
  ASSERT_EQ(addNewCharAttrs(selectors, lengths), 3);
  EXPECT_EQ(selectors[0], XBCA_SSL_KEY_REPO_PASSWORD);
  EXPECT_EQ(lengths[0], 1536);
  EXPECT_EQ(selectors[1], XBCA_INITIAL_KEY);
  EXPECT_EQ(lengths[1], 256);
  EXPECT_EQ(selectors[2], XBCA_STREAM_QUEUE_NAME);
  EXPECT_EQ(lengths[2], 48);
}

TEST(CharAttrTableTest, AttrInfo) {
  // 3999 has no known length and 0 is in neither range, so neither is counted, which leaves two
  // integers and three texts. XBCA_NAMES counts with its full 12288 bytes: 48 + 64 + 12288 =
  // 12400.
  const AttrInfo info = getAttrInfo(
      {XBCA_Q_MGR_NAME, XBIA_PLATFORM, XBCA_Q_MGR_DESC, 3999, 0, XBIA_COMMAND_LEVEL, XBCA_NAMES});
  EXPECT_EQ(info.intAttrCount, 2);
  EXPECT_EQ(info.charAttrCount, 3);
  EXPECT_EQ(info.charAttrLength, 48 + 64 + 12288);
}

TEST_F(VerbTest, Put1PassesAndCopiesBackAllThree) {
  Fake::get().onPut1 = [](::XBOD* od, ::XBMD* md, ::XBPMO* pmo, XBLONG*, XBLONG*) {
    xbmtest::fillField(od->ResolvedQName, "APP.ONE.LOCAL");
    md->MsgId[0] = 0x42;
    xbmtest::fillField(pmo->ResolvedQName, "APP.ONE.LOCAL");
  };
  XBOD od = NewXBOD();
  od.ObjectName = "APP.ONE";
  XBMD md = NewXBMD();
  md.Format = "XBSTR";
  XBPMO pmo = NewXBPMO();
  pmo.Options = XBPMO_NO_SYNCPOINT;
  const std::string text = "single";
  ASSERT_TRUE(
      qMgr.Put1(od, md, pmo, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
          .ok());
  const auto& call = Fake::get().put1.at(0);
  EXPECT_EQ(call.hConn, 5);
  EXPECT_EQ(std::string(call.od.ObjectName, 7), "APP.ONE");
  EXPECT_EQ(std::string(call.md.Format, 8), "XBSTR   ");
  // The caller set only XBPMO_NO_SYNCPOINT; the binding adds the quiescing option itself, and the
  // addition is visible in the caller's record afterwards.
  EXPECT_EQ(call.pmo.Options, XBPMO_NO_SYNCPOINT | XBPMO_FAIL_IF_QUIESCING);
  EXPECT_EQ(call.bufferLength, 6);
  EXPECT_EQ(std::string(call.data.begin(), call.data.end()), "single");
  EXPECT_EQ(od.ResolvedQName, "APP.ONE.LOCAL");
  EXPECT_EQ(md.MsgId[0], 0x42);
  EXPECT_EQ(pmo.ResolvedQName, "APP.ONE.LOCAL");
  EXPECT_EQ(pmo.Options, XBPMO_NO_SYNCPOINT | XBPMO_FAIL_IF_QUIESCING);
}

TEST_F(VerbTest, Put1ChecksTheDescriptorFirst) {
  XBOD od = NewXBOD();
  XBMD md = NewXBMD();
  // Seven characters, one short of the eight that a put time takes. The descriptor is refused
  // before the library is called, which the count of 0 calls confirms.
  md.PutTime = "0708091";
  XBPMO pmo = NewXBPMO();
  EXPECT_EQ(qMgr.Put1(od, md, pmo, {}), Error::FromReturn({XBCC_FAILED, XBRC_MD_ERROR, "XBPUT1"}));
  EXPECT_EQ(Fake::get().calls(), 0u);
}

TEST_F(VerbTest, SetLaysOutIntegersAndTextsInTheMapsOrder) {
  const XBSetMap values = {
      {XBIA_INHIBIT_GET, int64_t{0x100000001}},  // cut to its low 32 bits
      {XBIA_INHIBIT_PUT, int32_t{1}},
      {XBIA_MAX_Q_DEPTH, std::string("on")},      // a text for an integer gives 0
      {XBCA_Q_DESC, std::string(70, 'd')},        // cut to 64
      {XBCA_TRIGGER_DATA, std::string("start")},  // NUL-padded to 64
  };
  ASSERT_TRUE(object.Set(values).ok());
  const auto& call = Fake::get().set.at(0);
  EXPECT_EQ(call.hConn, 5);
  EXPECT_EQ(call.hObj, 12);
  EXPECT_EQ(call.selectors,
            (std::vector<XBLONG>{XBIA_INHIBIT_GET, XBIA_INHIBIT_PUT, XBIA_MAX_Q_DEPTH, XBCA_Q_DESC,
                                 XBCA_TRIGGER_DATA}));
  EXPECT_EQ(call.intAttrCount, 3);
  // Integers and texts go into separate arrays while the selectors keep the map's order.
  // 0x100000001 loses its upper half and becomes 1, and the text "on" becomes 0.
  EXPECT_EQ(call.ints, (std::vector<XBLONG>{1, 1, 0}));
  // Each text fills its attribute's full 64 bytes: 70 letters are cut to 64, and the 5 of "start"
  // are followed by 59 NULs.
  EXPECT_EQ(call.chars, std::string(64, 'd') + "start" + std::string(59, '\0'));
}

TEST_F(VerbTest, SetOfIntegersOnlyPassesNoCharacterBuffer) {
  ASSERT_TRUE(object.Set({{XBIA_INHIBIT_PUT, 0}}).ok());
  const auto& call = Fake::get().set.at(0);
  EXPECT_EQ(call.ints, std::vector<XBLONG>{0});
  EXPECT_TRUE(call.charAttrsNull);
  EXPECT_EQ(call.chars, "");
  Fake::get().onSet = [](XBLONG* cc, XBLONG* rc) {
    *cc = XBCC_FAILED;
    *rc = XBRC_NOT_OPEN_FOR_SET;
  };
  EXPECT_EQ(object.Set({{XBIA_INHIBIT_PUT, 1}}),
            Error::FromReturn({XBCC_FAILED, XBRC_NOT_OPEN_FOR_SET, "XBSET"}));
}

TEST_F(VerbTest, SetRefusesWhatCannotBeLaidOut) {
  struct Case {
    const char* name;
    XBSetMap values;
    XBLONG reason;
  } cases[] = {
      {"nothing to set", {}, XBRC_SELECTOR_COUNT_ERROR},
      {"an integer for a character attribute",
       {{XBIA_INHIBIT_PUT, 1}, {XBCA_TRIGGER_DATA, 5}},
       XBRC_CHAR_ATTRS_ERROR},
      {"a 64-bit integer for a character attribute",
       {{XBCA_Q_DESC, int64_t{5}}},
       XBRC_CHAR_ATTRS_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(object.Set(c.values), Error::FromReturn({XBCC_FAILED, c.reason, "XBSET"}));
  }
  // These refusals come from the binding alone. The valid integer in the second case must not
  // reach the library on its own, as that would set half of what was asked.
  EXPECT_EQ(Fake::get().calls(), 0u);
}

TEST_F(VerbTest, SubrqAsksForTheSubscriptionsPublications) {
  Fake::get().onSubRq = [](::XBSRO* sro, XBLONG*, XBLONG*) { sro->NumPubs = 2; };
  XBSRO sro;
  ASSERT_TRUE(object.Subrq(sro, XBSR_ACTION_PUBLICATION).ok());
  const auto& call = Fake::get().subrq.at(0);
  EXPECT_EQ(call.hConn, 5);
  // The handle of the subscription is the object's own hObj, so Subrq is called on the object that
  // stands for the subscription.
  EXPECT_EQ(call.hSub, 12);
  EXPECT_EQ(call.action, XBSR_ACTION_PUBLICATION);
  EXPECT_EQ(std::string(call.sro.StrucId, 4), "SRO ");
  EXPECT_EQ(call.sro.Options, XBSRO_FAIL_IF_QUIESCING);
  EXPECT_EQ(sro.NumPubs, 2);
  EXPECT_EQ(sro.Options, XBSRO_FAIL_IF_QUIESCING);
  Fake::get().onSubRq = [](::XBSRO*, XBLONG* cc, XBLONG* rc) {
    *cc = XBCC_FAILED;
    *rc = XBRC_NO_RETAINED_MSG;
  };
  EXPECT_EQ(object.Subrq(sro, XBSR_ACTION_PUBLICATION),
            Error::FromReturn({XBCC_FAILED, XBRC_NO_RETAINED_MSG, "XBSUBRQ"}));
}

TEST_F(VerbTest, UnitsOfWorkOnTheConnection) {
  Fake::get().onBegin = [](::XBBO* bo, XBLONG*, XBLONG*) { bo->Options = 0x44; };
  XBBO bo;
  bo.Options = XBBO_NONE;
  ASSERT_TRUE(qMgr.Begin(bo).ok());
  EXPECT_EQ(Fake::get().begin.at(0).hConn, 5);
  EXPECT_EQ(std::string(Fake::get().begin.at(0).bo.StrucId, 4), "BO  ");
  EXPECT_EQ(bo.Options, 0x44) << "the options come back";
  ASSERT_TRUE(qMgr.Cmit().ok());
  ASSERT_TRUE(qMgr.Back().ok());
  EXPECT_EQ(Fake::get().cmit, std::vector<XBHCONN>{5});
  EXPECT_EQ(Fake::get().back, std::vector<XBHCONN>{5});

  // A warning is used on purpose: it too must come back as an error, since a commit that ends in
  // XBRC_BACKED_OUT has not kept the work.
  auto fail = [](XBLONG* cc, XBLONG* rc) {
    *cc = XBCC_WARNING;
    *rc = XBRC_BACKED_OUT;
  };
  Fake::get().onBegin = [&](::XBBO*, XBLONG* cc, XBLONG* rc) { fail(cc, rc); };
  Fake::get().onCmit = fail;
  Fake::get().onBack = fail;
  struct Case {
    const char* verb;
    // The verbs run here, while the array is being built, so the handlers above must already be in
    // place. The loop only compares the stored results.
    Error err;
  } cases[] = {{"XBBEGIN", qMgr.Begin(bo)}, {"XBCMIT", qMgr.Cmit()}, {"XBBACK", qMgr.Back()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    EXPECT_EQ(c.err, Error::FromReturn({XBCC_WARNING, XBRC_BACKED_OUT, c.verb}));
  }
}

TEST_F(VerbTest, StatAlwaysOffersBuffersAndReturnsWhatTheLibraryWrote) {
  Fake::get().onStat = [](::XBSTS* sts, XBLONG*, XBLONG*) {
    sts->PutSuccessCount = 4;
    sts->PutFailureCount = 1;
    sts->Reason = XBRC_Q_FULL;
    xbmtest::fillCharV(&sts->ObjectString, "price/fruit");
  };
  XBSTS sts;
  sts.ObjectString = "mine";
  sts.SubName = "SUB.MINE";
  ASSERT_TRUE(qMgr.Stat(XBSTAT_TYPE_ASYNC_ERROR, sts).ok());
  const auto& call = Fake::get().stat.at(0);
  EXPECT_EQ(call.hConn, 5);
  EXPECT_EQ(call.type, XBSTAT_TYPE_ASYNC_ERROR);
  EXPECT_EQ(call.sts.Version, XBSTS_VERSION_2);
  // Both texts get a zeroed buffer of 10240 bytes whatever the caller's record holds. The library
  // has room to answer and sees neither "mine" nor "SUB.MINE".
  for (const xbmtest::CharV* v : {&call.objectString, &call.subName}) {
    EXPECT_TRUE(v->hasPtr);
    EXPECT_EQ(v->bufSize, 10240);
    EXPECT_TRUE(v->outputBufferZero) << "nothing of the caller's texts";
  }
  EXPECT_EQ(sts.PutSuccessCount, 4);
  EXPECT_EQ(sts.PutFailureCount, 1);
  EXPECT_EQ(sts.Reason, XBRC_Q_FULL);
  EXPECT_EQ(sts.ObjectString, "price/fruit");
  // The handler writes ObjectString but leaves SubName alone, so the caller's old "SUB.MINE" has
  // to be replaced by an empty text.
  EXPECT_EQ(sts.SubName, "") << "as the library wrote it";
  Fake::get().onStat = [](::XBSTS*, XBLONG* cc, XBLONG* rc) {
    *cc = XBCC_FAILED;
    *rc = XBRC_STS_ERROR;
  };
  EXPECT_EQ(qMgr.Stat(7, sts), Error::FromReturn({XBCC_FAILED, XBRC_STS_ERROR, "XBSTAT"}));
}

}  // namespace
}  // namespace zarvo
