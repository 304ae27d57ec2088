/*
 * Tests disconnect, close, get and inquire, plus the table of character attribute lengths, against
 * a fake library that records the arguments of a call and lets a test script its reply. VerbTest
 * starts each test from a reset fake, an empty callback map, connection 5 and object 12, so the
 * registry key under test is "5/12". InqTest builds on it with a scripted inquiry reply. The
 * CharAttrTableTest cases call the table functions directly and need no fixture.
 */
#include "zarvo/xbi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zarvo/testing/xbmfake.h"
#include "zarvo/xbiattrs.h"
#include "zarvo/xbicb.h"
#include "zarvo/xbiglobals.h"

namespace zarvo {
namespace {

using xbmtest::Fake;

class VerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake::get().reset();
    // The mutex is not recursive and stays held to the end of SetUp, so registerKeys and
    // registered, which lock it themselves, cannot be called from here.
    std::lock_guard<std::mutex> lock(globals::callbackMapMutex());
    globals::callbackMap().clear();
    qMgr.hConn = 5;
    qMgr.Name = "QM1";
    object.hObj = 12;
    object.qMgr = &qMgr;
  }
  // The map is process-wide, so entries left behind would be seen by whatever test runs next in
  // the same process.
  void TearDown() override {
    std::lock_guard<std::mutex> lock(globals::callbackMapMutex());
    globals::callbackMap().clear();
  }
  // The registrations are empty because these tests look only at which keys exist; no callback is
  // ever invoked.
  static void registerKeys(std::initializer_list<const char*> keys) {
    for (const char* k : keys) addCallback(k, cbInfo{});
  }
  static bool registered(const char* key) { return findCallback(key).has_value(); }

  // Declared before object, which points to it, so that it is destroyed after object.
  XBQueueManager qMgr;
  XBObject object;
};

TEST_F(VerbTest, DiscRemovesTheConnectionsCallbacks) {
  // "50/1" begins with the digit 5 but not with "5/", so it shows that the slash takes part in the
  // match.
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

// A failed disconnect does not settle the registry by itself: the reason decides. A handle error
// keeps the registrations, while a broken connection drops them although the call reports failure.
TEST_F(VerbTest, DiscFailures) {
  struct Case {
    int32_t reason;
    bool kept;
  } cases[] = {{XBRC_HCONN_ERROR, true}, {XBRC_CONNECTION_BROKEN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    registerKeys({"5/12"});
    Fake::get().onDisc = [&](XBHCONN*, XBLONG* cc, XBLONG* rc) {
      *cc = XBCC_FAILED;
      *rc = c.reason;
    };
    // Set again on each pass, since the previous Disc may have changed the handle and the key
    // "5/12" depends on it.
    qMgr.hConn = 5;
    const Error err = qMgr.Disc();
    EXPECT_EQ(err, Error::FromReturn({XBCC_FAILED, c.reason, "XBDISC"}));
    EXPECT_EQ(registered("5/12"), c.kept);
  }
}

TEST_F(VerbTest, CloseRemovesOnlyThisObjectsCallbackOnSuccess) {
  // "5/120" starts with the text "5/12", so removal by prefix instead of by exact key would
  // wrongly take it too.
  registerKeys({"5/12", "5/0", "5/120"});
  const Error err = object.Close(XBCO_NONE);
  EXPECT_TRUE(err.ok());
  // Stops the test here if nothing was recorded, because the next lines index element 0.
  ASSERT_EQ(Fake::get().close.size(), 1u);
  EXPECT_EQ(Fake::get().close[0].hConn, 5);
  EXPECT_EQ(Fake::get().close[0].hObj, 12);
  EXPECT_EQ(Fake::get().close[0].options, XBCO_NONE);
  EXPECT_EQ(object.hObj, XBHO_UNUSABLE_HOBJ_VALUE);
  EXPECT_FALSE(registered("5/12"));
  EXPECT_TRUE(registered("5/0"));
  EXPECT_TRUE(registered("5/120"));
}

// A warning counts as not succeeding: even with reason XBRC_NONE the registration stays and an
// error is returned.
TEST_F(VerbTest, CloseThatDoesNotSucceedLeavesTheRegistry) {
  registerKeys({"5/12"});
  // The hook writes 12 back into the handle, so the object still looks open after the call.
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

// No connection is ever assigned to orphan, so Close has no handle to read and must supply the
// unusable value itself.
TEST_F(VerbTest, ObjectWithoutAConnectionPassesAnUnusableHandle) {
  XBObject orphan;
  orphan.hObj = 3;
  EXPECT_TRUE(orphan.Close(0).ok());
  EXPECT_EQ(Fake::get().close.at(0).hConn, XBHC_UNUSABLE_HCONN_VALUE);
}

// An empty span must reach the library as a null pointer with length 0, still with the right
// connection and object handles.
TEST_F(VerbTest, GetWithAnEmptyBufferPassesNone) {
  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  auto [length, err] = object.Get(md, gmo, {});
  EXPECT_TRUE(err.ok());
  const auto& call = Fake::get().gets.at(0);
  EXPECT_EQ(call.bufferLength, 0);
  EXPECT_TRUE(call.bufferNull);
  EXPECT_EQ(call.hConn, 5);
  EXPECT_EQ(call.hObj, 12);
}

// The returned length is that of the whole message, 20000, not the 10240 bytes that fitted, and it
// comes back together with the error. A caller can use it to size a second attempt.
TEST_F(VerbTest, GetOfATruncatedMessageReportsItsFullLength) {
  Fake::get().onGet = [](::XBMD*, ::XBGMO*, XBLONG offered, uint8_t* data, XBLONG* n, XBLONG* cc,
                         XBLONG* rc) {
    // Fills exactly what was offered, so an 'x' in the last byte, index 10239, shows that the
    // entire buffer was handed over.
    std::memset(data, 'x', static_cast<size_t>(offered));
    *n = 20000;
    *cc = XBCC_FAILED;
    *rc = XBRC_TRUNCATED_MSG_FAILED;
  };
  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  std::vector<uint8_t> buffer(10240);
  auto [length, err] = object.Get(md, gmo, buffer);
  EXPECT_EQ(Fake::get().gets.at(0).bufferLength, 10240);
  EXPECT_EQ(length, 20000);
  EXPECT_TRUE(err.hasReason(XBRC_TRUNCATED_MSG_FAILED));
  EXPECT_EQ(err.xbReturn()->verb, "XBGET");
  EXPECT_EQ(buffer[10239], 'x');
}

// GetSlice offers capacity rather than size, writes from the start of the buffer and sets the size
// to the smaller of capacity and message length. With size 40, capacity 100 and 60 bytes
// delivered, the old 40 bytes are replaced and the size becomes 60.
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
    // Clears the recorded calls so that gets.at(0) below is the call of this pass.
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
    // reserve promises only a minimum, so the expected length is read back from the vector.
    const size_t capacity = buffer.capacity();
    XBMD md = NewXBMD();
    XBGMO gmo = NewXBGMO();
    auto [length, err] = object.GetSlice(md, gmo, buffer);
    const auto& call = Fake::get().gets.at(0);
    EXPECT_EQ(call.bufferLength, static_cast<XBLONG>(capacity));
    // A vector of size 0 that has room must still pass its storage; only zero capacity gives null.
    EXPECT_EQ(call.bufferNull, capacity == 0);
    EXPECT_EQ(length, c.dataLength);
    ASSERT_EQ(buffer.size(), c.wantSize);
    // Growing a vector zeroes the new elements. Resizing after the library wrote past size() would
    // therefore lose data, and byte 1 of the first case would read 0 instead of 1.
    for (size_t i = 0; i < buffer.size(); i++) ASSERT_EQ(buffer[i], static_cast<uint8_t>(i));
  }
}

// Lays out what an inquiry returns: integers in selector order, character
// attributes back to back.
struct InqReply {
  std::vector<XBLONG> ints;
  // Each value must be padded to its full attribute length, otherwise the ones after it shift.
  std::string chars;
};

class InqTest : public VerbTest {
 protected:
  // The reply is captured by value because the hook runs later, after the argument is gone.
  void reply(InqReply r) {
    Fake::get().onInq = [r](XBLONG* ints, char* chars, XBLONG charLength, XBLONG*, XBLONG*) {
      // The hook is not told how many integers fit, so a reply must not hold more than the test's
      // integer selectors ask for.
      for (size_t i = 0; i < r.ints.size(); i++) ints[i] = r.ints[i];
      // A failure here returns from the hook only, before the copy could overrun the buffer; the
      // test body carries on.
      ASSERT_LE(r.chars.size(), static_cast<size_t>(charLength));
      // Without character attributes the buffer pointer is null, and memcpy must not be given null
      // even for zero bytes.
      if (!r.chars.empty()) std::memcpy(chars, r.chars.data(), r.chars.size());
    };
  }
  // REQUIRES: s is no longer than width, since the unsigned subtraction would wrap round to a huge
  // count.
  static std::string blank(const std::string& s, size_t width) {
    return s + std::string(width - s.size(), ' ');
  }
};

TEST_F(InqTest, QueueManagerNameAndPlatform) {
  reply({{XBPL_UNIX}, blank("QM1", 48)});
  auto [values, err] = object.Inq({XBCA_Q_MGR_NAME, XBIA_PLATFORM});
  ASSERT_TRUE(err.ok());
  const auto& call = Fake::get().inq.at(0);
  EXPECT_EQ(call.hConn, 5);
  EXPECT_EQ(call.hObj, 12);
  EXPECT_EQ(call.selectors, (std::vector<XBLONG>{XBCA_Q_MGR_NAME, XBIA_PLATFORM}));
  EXPECT_EQ(call.intAttrCount, 1);
  EXPECT_FALSE(call.intAttrsNull);
  EXPECT_EQ(call.charAttrLength, 48);
  EXPECT_FALSE(call.charAttrsNull);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(std::get<std::string>(values.at(XBCA_Q_MGR_NAME)), "QM1");
  EXPECT_EQ(std::get<int32_t>(values.at(XBIA_PLATFORM)), XBPL_UNIX);
}

TEST_F(InqTest, SeveralAttributesInSelectorOrder) {
  // The character values start at offsets 0, 48 and 112. The last needs an explicit length of 8
  // because of its embedded NUL, at which the returned value ends: "ABCD".
  reply({{900, 0, -1},
         blank("QM1", 48) + blank("Queue manager one", 64) + std::string("ABCD\0XYZ", 8)});
  // Integer and character selectors alternate on purpose: each kind keeps its own position in its
  // own array, so 900, 0 and -1 belong to the first, third and fifth selectors.
  auto [values, err] = object.InqMap({XBIA_COMMAND_LEVEL, XBCA_Q_MGR_NAME, XBIA_PERFORMANCE_EVENT,
                                      XBCA_Q_MGR_DESC, XBIA_MAX_HANDLES, XBCA_VERSION});
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(Fake::get().inq.at(0).intAttrCount, 3);
  EXPECT_EQ(Fake::get().inq.at(0).charAttrLength, 48 + 64 + 8);
  EXPECT_EQ(std::get<int32_t>(values.at(XBIA_COMMAND_LEVEL)), 900);
  EXPECT_EQ(std::get<int32_t>(values.at(XBIA_PERFORMANCE_EVENT)), 0);
  EXPECT_EQ(std::get<int32_t>(values.at(XBIA_MAX_HANDLES)), -1);
  EXPECT_EQ(std::get<std::string>(values.at(XBCA_Q_MGR_NAME)), "QM1");
  EXPECT_EQ(std::get<std::string>(values.at(XBCA_Q_MGR_DESC)), "Queue manager one");
  EXPECT_EQ(std::get<std::string>(values.at(XBCA_VERSION)), "ABCD");
}

TEST_F(InqTest, SecretsAreMasked) {
  struct Case {
    int32_t selector;
    int32_t length;
    std::string stored;
    std::string want;
  };
  // A stored secret becomes eight asterisks whatever its length, while one of only blanks or NULs
  // becomes empty, so a caller can still tell set from unset.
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
    auto [values, err] = object.Inq({c.selector});
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(Fake::get().inq.at(0).charAttrLength, c.length);
    EXPECT_TRUE(Fake::get().inq.at(0).intAttrsNull);
    EXPECT_EQ(std::get<std::string>(values.at(c.selector)), c.want);
  }
}

// The mask must replace the secret, not overwrite the start of a string that
// still holds the rest of it beyond its end.
TEST_F(InqTest, AMaskedSecretLeavesNothingOfItInTheReturnedText) {
  // Longer than the eight-character mask: overwriting in place would cover "the-real" and leave
  // "-key-0123456789" and the rest behind it.
  const std::string secret = "the-real-key-0123456789-abcdefghijklmnop";
  for (const auto& [selector, length] : {std::pair{XBCA_INITIAL_KEY, size_t{256}},
                                         std::pair{XBCA_SSL_KEY_REPO_PASSWORD, size_t{1536}}}) {
    SCOPED_TRACE(selector);
    Fake::get().reset();
    reply({{}, blank(secret, length)});
    auto [values, err] = object.Inq({selector});
    ASSERT_TRUE(err.ok());
    const std::string& got = std::get<std::string>(values.at(selector));
    EXPECT_EQ(got, "********");
    // Spans the capacity rather than the size, to include bytes behind the visible end of the
    // string.
    const std::string_view storage(got.data(), got.capacity());
    EXPECT_EQ(storage.find("0123456789"), std::string_view::npos);
    EXPECT_EQ(storage.find("key"), std::string_view::npos);
  }
}

TEST_F(InqTest, NamesComeWithTheirCount) {
  // "QM1" follows the third name directly, at offset 3 * 48 = 144. The request reserves 12288
  // bytes for the names, but reading advances only by the names counted.
  reply({{3}, blank("Q.ONE", 48) + blank("Q.TWO", 48) + blank("Q.THREE", 48) + blank("QM1", 48)});
  auto [values, err] = object.Inq({XBIA_NAME_COUNT, XBCA_NAMES, XBCA_Q_MGR_NAME});
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(Fake::get().inq.at(0).charAttrLength, 12288 + 48);
  EXPECT_EQ(std::get<int32_t>(values.at(XBIA_NAME_COUNT)), 3);
  EXPECT_EQ(std::get<std::vector<std::string>>(values.at(XBCA_NAMES)),
            (std::vector<std::string>{"Q.ONE", "Q.TWO", "Q.THREE"}));
  EXPECT_EQ(std::get<std::string>(values.at(XBCA_Q_MGR_NAME)), "QM1");
}

// Without a count the names are left out of the map and take up no space in the reply, so "QM1" is
// read from offset 0.
TEST_F(InqTest, NamesWithoutTheirCountGiveNothing) {
  reply({{}, blank("QM1", 48)});
  auto [values, err] = object.Inq({XBCA_NAMES, XBCA_Q_MGR_NAME});
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(values.count(XBCA_NAMES), 0u);
  EXPECT_EQ(std::get<std::string>(values.at(XBCA_Q_MGR_NAME)), "QM1");
}

// A count from the reply is not taken at face value: 100000 is cut to 12288 / 48 = 256 names,
// which keeps reading inside the buffer.
TEST_F(InqTest, NameCountBeyondTheBufferIsCut) {
  std::string names;
  for (int i = 0; i < 256; i++) names += blank("Q" + std::to_string(i), 48);
  reply({{100000}, names});
  auto [values, err] = object.Inq({XBIA_NAME_COUNT, XBCA_NAMES});
  ASSERT_TRUE(err.ok());
  const auto& got = std::get<std::vector<std::string>>(values.at(XBCA_NAMES));
  ASSERT_EQ(got.size(), 256u);  // all that 12288 bytes hold
  EXPECT_EQ(got[255], "Q255");
}

TEST_F(InqTest, SelectorsOutsideTheRangesAndUnknownCharacterAttributes) {
  reply({{7}, ""});
  // 0 and 4001 lie outside both ranges and get no entry. 3999 is in the character range but not in
  // the table, so it adds no length yet still appears, as an empty string.
  auto [values, err] = object.Inq({0, XBIA_Q_TYPE, 3999, 4001});
  ASSERT_TRUE(err.ok());
  const auto& call = Fake::get().inq.at(0);
  EXPECT_EQ(call.selectors.size(), 4u);  // all passed on
  EXPECT_EQ(call.intAttrCount, 1);
  EXPECT_EQ(call.charAttrLength, 0);
  EXPECT_TRUE(call.charAttrsNull);
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(std::get<int32_t>(values.at(XBIA_Q_TYPE)), 7);
  EXPECT_EQ(std::get<std::string>(values.at(3999)), "");
}

TEST_F(InqTest, FailureGivesNoMap) {
  Fake::get().onInq = [](XBLONG*, char*, XBLONG, XBLONG* cc, XBLONG* rc) {
    *cc = XBCC_FAILED;
    *rc = XBRC_SELECTOR_ERROR;
  };
  auto [values, err] = object.Inq({XBCA_Q_MGR_NAME});
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(err, Error::FromReturn({XBCC_FAILED, XBRC_SELECTOR_ERROR, "XBINQ"}));
}

TEST(CharAttrTableTest, Lengths) {
  // Counts the built-in entries alone, without the three that the C side adds.
  EXPECT_EQ(internal::builtInCharAttrLengths().size(), 58u);
  // Covers built-in lengths, the added attributes, and three ways to get 0: a character selector
  // not in the table, an integer selector and one beyond both ranges.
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
  for (auto [selector, length] : cases) {
    SCOPED_TRACE(selector);
    EXPECT_EQ(getAttrLength(selector), length);
  }
}

TEST(CharAttrTableTest, NewAttributesFromTheGlue) {
  XBLONG selectors[MAX_NEW_XBCA_ATTRS];
  XBLONG lengths[MAX_NEW_XBCA_ATTRS];
  // Only the first three elements are filled, so a different count must stop the test before it
  // reads uninitialised ones.
  ASSERT_EQ(addNewCharAttrs(selectors, lengths), 3);
  EXPECT_EQ(selectors[0], XBCA_SSL_KEY_REPO_PASSWORD);
  EXPECT_EQ(lengths[0], 1536);
  EXPECT_EQ(selectors[1], XBCA_INITIAL_KEY);
  EXPECT_EQ(lengths[1], 256);
  EXPECT_EQ(selectors[2], XBCA_STREAM_QUEUE_NAME);
  EXPECT_EQ(lengths[2], 48);
}

TEST(CharAttrTableTest, AttrInfo) {
  const AttrInfo info = getAttrInfo(
      {XBCA_Q_MGR_NAME, XBIA_PLATFORM, XBCA_Q_MGR_DESC, 3999, 0, XBIA_COMMAND_LEVEL, XBCA_NAMES});
  // 3999 and 0 count for nothing, leaving two integers and three character attributes of 12400
  // bytes together.
  EXPECT_EQ(info.intAttrCount, 2);
  EXPECT_EQ(info.charAttrCount, 3);
  EXPECT_EQ(info.charAttrLength, 48 + 64 + 12288);
}

}  // namespace
}  // namespace zarvo
