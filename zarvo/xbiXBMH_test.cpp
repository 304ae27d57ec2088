/*
 * Drives the message handle and property calls against a fake library and checks both directions:
 * what the fake was handed and what the caller gets back. A test may set a hook on the fake, makes
 * a call, then reads the recorded arguments, which show the structures as they went in. The fake
 * is shared, so the fixture resets it before each test, and the table tests that read record 0
 * reset it again for each case, before setting a hook.
 */
#include "zarvo/xbiXBMH.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zarvo/testing/xbmfake.h"
#include "zarvo/xbi.h"

namespace zarvo {
namespace {

using xbmtest::Fake;

// Gives the bytes of v in the host's own order, so that expected values match what a plain copy of
// the number sends. int32_t{-42} gives D6 FF FF FF on a little-endian machine.
template <typename T>
std::vector<uint8_t> bytesOf(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

class MessageHandleTest : public ::testing::Test {
 protected:
  // No connection is opened: 5 and 1001 are made-up handles that the tests look for in the
  // recorded calls.
  void SetUp() override {
    Fake::get().reset();
    qMgr.hConn = 5;
    handle.hMsg = 1001;
    handle.qMgr = &qMgr;
  }
  // Declared before handle, which points to it, and so destroyed after it.
  XBQueueManager qMgr;
  XBMessageHandle handle;
};

TEST_F(MessageHandleTest, CreateAndDelete) {
  XBCMHO cmho;
  cmho.Options = XBCMHO_VALIDATE;
  // The hook changes the library's structure after the fake has recorded it, so the record still
  // holds XBCMHO_VALIDATE while cmho ends with 0x40. It sets no handle, so 1000 comes from the
  // fake.
  Fake::get().onCrtMH = [](::XBCMHO* c, XBHMSG*, XBLONG*, XBLONG*) { c->Options = 0x40; };
  auto h = qMgr.CrtMH(cmho);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.value().hMsg, 1000);
  EXPECT_EQ(h.value().qMgr, &qMgr);
  const auto& created = Fake::get().crtmh.at(0);
  EXPECT_EQ(created.hConn, 5);
  EXPECT_EQ(std::string(created.cmho.StrucId, 4), "CMHO");
  EXPECT_EQ(created.cmho.Options, XBCMHO_VALIDATE);
  EXPECT_EQ(cmho.Options, 0x40) << "the options come back";

  XBDMHO dmho;
  ASSERT_TRUE(h.value().DltMH(dmho).ok());
  EXPECT_EQ(Fake::get().dltmh.at(0).hMsg, 1000);
  EXPECT_EQ(std::string(Fake::get().dltmh.at(0).dmho.StrucId, 4), "DMHO");
  EXPECT_EQ(h.value().hMsg, 0) << "a deleted handle is no handle";
}

TEST_F(MessageHandleTest, FailuresKeepWhatTheLibraryLeft) {
  Fake::get().onCrtMH = [](::XBCMHO*, XBHMSG* h, XBLONG* cc, XBLONG* rc) {
    *h = 0;
    *cc = XBCC_FAILED;
    *rc = XBRC_HCONN_ERROR;
  };
  XBCMHO cmho;
  auto h = qMgr.CrtMH(cmho);
  EXPECT_EQ(h.error(), Error::FromReturn({XBCC_FAILED, XBRC_HCONN_ERROR, "XBCRTMH"}));
  // A failed result still has a readable value, here the zero handle that the hook wrote.
  EXPECT_EQ(h.value().hMsg, 0);
  // The hook leaves 1001 in place, as when the message handle was not deleted, so the caller's
  // handle has to keep it after the failure.
  Fake::get().onDltMH = [](::XBDMHO*, XBHMSG* hMsg, XBLONG* cc, XBLONG* rc) {
    *hMsg = 1001;
    *cc = XBCC_FAILED;
    *rc = XBRC_HMSG_ERROR;
  };
  XBDMHO dmho;
  EXPECT_EQ(handle.DltMH(dmho), Error::FromReturn({XBCC_FAILED, XBRC_HMSG_ERROR, "XBDLTMH"}));
  EXPECT_EQ(handle.hMsg, 1001);
}

TEST_F(MessageHandleTest, SetMPSendsTheTypeAndBytesOfEachValue) {
  struct Case {
    const char* name;
    // The alternative held picks the property type. Both int8_t and uint8_t go out as XBTYPE_INT8:
    // -5 as the byte FB, 200 as C8. Booleans take four bytes.
    XBPropertyValue value;
    XBLONG type;
    std::vector<uint8_t> bytes;
    bool valueNull = false;
  } cases[] = {
      {"int32", int32_t{-42}, XBTYPE_INT32, bytesOf(int32_t{-42})},
      {"int64", int64_t{1} << 40, XBTYPE_INT64, bytesOf(int64_t{1} << 40)},
      {"int8", int8_t{-5}, XBTYPE_INT8, {0xFB}},
      {"uint8", uint8_t{200}, XBTYPE_INT8, {200}},
      {"int16", int16_t{-300}, XBTYPE_INT16, bytesOf(int16_t{-300})},
      {"float", 1.5f, XBTYPE_FLOAT32, bytesOf(1.5f)},
      {"double", 2.25, XBTYPE_FLOAT64, bytesOf(2.25)},
      {"text", std::string("Paris"), XBTYPE_STRING, {'P', 'a', 'r', 'i', 's'}},
      {"text of UTF-8", std::string("K\xC3\xB6ln"), XBTYPE_STRING, {'K', 0xC3, 0xB6, 'l', 'n'}},
      {"true", true, XBTYPE_BOOLEAN, {1, 0, 0, 0}},
      {"false", false, XBTYPE_BOOLEAN, {0, 0, 0, 0}},
      {"bytes", std::vector<uint8_t>{0, 1, 255}, XBTYPE_BYTE_STRING, {0, 1, 255}},
      {"no value", std::monostate{}, XBTYPE_NULL, {}, true},
  };
  XBSMPO smpo;
  smpo.Options = XBSMPO_APPEND_PROPERTY;
  XBPD pd;
  pd.Support = XBPD_SUPPORT_REQUIRED;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake::get().reset();
    ASSERT_TRUE(handle.SetMP(smpo, "app.prop", pd, c.value).ok());
    const auto& call = Fake::get().setmp.at(0);
    EXPECT_EQ(call.hConn, 5);
    EXPECT_EQ(call.hMsg, 1001);
    EXPECT_EQ(call.type, c.type);
    EXPECT_EQ(call.valueLength, static_cast<XBLONG>(c.bytes.size()));
    EXPECT_EQ(call.value, c.bytes);
    EXPECT_EQ(call.valueNull, c.valueNull);
    EXPECT_EQ(call.name.text, "app.prop");
    EXPECT_EQ(call.name.bufSize, 8) << "its length as buffer size";
    EXPECT_EQ(call.name.ccsid, XBCCSI_APPL);
    EXPECT_EQ(std::string(call.smpo.StrucId, 4), "SMPO");
    EXPECT_EQ(call.smpo.Options, XBSMPO_APPEND_PROPERTY);
    EXPECT_EQ(call.pd.Support, XBPD_SUPPORT_REQUIRED);
  }
}

TEST_F(MessageHandleTest, SetMPRefusesValuesWithoutAPropertyType) {
  // The unsigned types wider than 8 bits have no property type. SetMP refuses them itself, with
  // the same form of error that a failing library call gives.
  const XBPropertyValue values[] = {uint16_t{1}, uint32_t{1}, uint64_t{1}};
  for (const XBPropertyValue& v : values) {
    SCOPED_TRACE(v.index());
    EXPECT_EQ(handle.SetMP(XBSMPO{}, "app.prop", XBPD{}, v),
              Error::FromReturn({XBCC_FAILED, XBRC_PROPERTY_TYPE_ERROR, "XBSETMP"}));
  }
  // Nothing is reset inside the loop, so this covers all three values.
  EXPECT_EQ(Fake::get().calls(), 0u);
}

TEST_F(MessageHandleTest, InqMPReturnsAValueOfTheReturnedType) {
  struct Case {
    const char* name;
    XBLONG type;
    std::vector<uint8_t> bytes;
    // An unknown type and a number that is too short both give std::monostate while the call still
    // succeeds: three bytes cannot fill an XBTYPE_INT64. The boolean {0, 1, 0, 0} is true, so the
    // first byte alone does not decide.
    XBPropertyValue want;
  } cases[] = {
      {"true", XBTYPE_BOOLEAN, {0, 1, 0, 0}, true},
      {"false", XBTYPE_BOOLEAN, {0, 0, 0, 0}, false},
      {"bytes", XBTYPE_BYTE_STRING, {9, 8, 7}, std::vector<uint8_t>{9, 8, 7}},
      {"int8", XBTYPE_INT8, {0xFB}, int8_t{-5}},
      {"int16", XBTYPE_INT16, bytesOf(int16_t{-300}), int16_t{-300}},
      {"int32", XBTYPE_INT32, bytesOf(int32_t{42}), int32_t{42}},
      {"int64", XBTYPE_INT64, bytesOf(int64_t{-7}), int64_t{-7}},
      {"float", XBTYPE_FLOAT32, bytesOf(0.5f), 0.5f},
      {"double", XBTYPE_FLOAT64, bytesOf(-3.75), -3.75},
      {"text", XBTYPE_STRING, {'L', 'y', 'o', 'n'}, std::string("Lyon")},
      {"null", XBTYPE_NULL, {}, std::monostate{}},
      {"a type the binding does not know", 0x7777, {1, 2}, std::monostate{}},
      {"a number shorter than its type", XBTYPE_INT64, {1, 2, 3}, std::monostate{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake::get().reset();
    // Captures c by reference, which holds because the hook is called within the same pass of the
    // loop.
    Fake::get().onInqMP = [&](::XBIMPO* impo, XBLONG* type, uint8_t* value, XBLONG offered,
                              XBLONG* length, XBLONG*, XBLONG*) {
      // A failed ASSERT_LE leaves only the hook, not the test. It keeps the copy below from
      // running past the offered buffer.
      ASSERT_LE(c.bytes.size(), static_cast<size_t>(offered));
      *type = c.type;
      // An empty vector may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (!c.bytes.empty()) std::memcpy(value, c.bytes.data(), c.bytes.size());
      *length = static_cast<XBLONG>(c.bytes.size());
      xbmtest::fillCharV(&impo->ReturnedName, "app.found");
    };
    XBIMPO impo;
    const Result<XBProperty> found = handle.InqMP(impo, XBPD{}, "app.%");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value().name, "app.found");
    EXPECT_EQ(impo.ReturnedName, "app.found");
    EXPECT_EQ(found.value().value, c.want);
    const auto& call = Fake::get().inqmp.at(0);
    EXPECT_EQ(call.valueLength, 1024);
    EXPECT_EQ(call.name.text, "app.%");
    EXPECT_EQ(call.returnedName.bufSize, 10240);
    EXPECT_EQ(std::string(call.impo.StrucId, 4), "IMPO");
  }
}

TEST_F(MessageHandleTest, InqMPOfAnEmptyNameOffersABufferAndFailuresGiveNoValue) {
  Fake::get().onInqMP = [](::XBIMPO*, XBLONG* type, uint8_t* value, XBLONG offered, XBLONG* length,
                           XBLONG* cc, XBLONG* rc) {
    *type = XBTYPE_STRING;
    std::memset(value, 'x', static_cast<size_t>(offered));
    *length = 5000;  // longer than what was offered
    *cc = XBCC_FAILED;
    *rc = XBRC_PROPERTY_VALUE_TOO_BIG;
  };
  XBIMPO impo;
  // An empty name goes in as a zeroed buffer of 1024 bytes with length 0, not as a null pointer.
  const Result<XBProperty> failed = handle.InqMP(impo, XBPD{}, "");
  EXPECT_EQ(failed.error(),
            Error::FromReturn({XBCC_FAILED, XBRC_PROPERTY_VALUE_TOO_BIG, "XBINQMP"}));
  EXPECT_FALSE(failed.hasValue());
  const auto& call = Fake::get().inqmp.at(0);
  EXPECT_TRUE(call.name.hasPtr);
  EXPECT_EQ(call.name.bufSize, 1024);
  EXPECT_EQ(call.name.length, 0);
  EXPECT_TRUE(call.name.outputBufferZero);

  // A warning still carries the value, cut to what was offered.
  Fake::get().onInqMP = [](::XBIMPO*, XBLONG* type, uint8_t* buffer, XBLONG offered, XBLONG* length,
                           XBLONG* cc, XBLONG* rc) {
    *type = XBTYPE_STRING;
    std::memset(buffer, 'y', static_cast<size_t>(offered));
    *length = 5000;
    *cc = XBCC_WARNING;
    *rc = XBRC_PROPERTY_VALUE_TOO_BIG;
  };
  // The hook reports 5000 bytes but was offered 1024. The value has to stop at the smaller number,
  // or the copy would read past the buffer.
  const Result<XBProperty> warned = handle.InqMP(impo, XBPD{}, "app.long");
  EXPECT_EQ(warned.error().compCode(), XBCC_WARNING);
  ASSERT_TRUE(warned.hasValue());
  EXPECT_EQ(warned.value().value, XBPropertyValue(std::string(1024, 'y')));
}

TEST_F(MessageHandleTest, DltMPNamesTheProperty) {
  XBDMPO dmpo;
  ASSERT_TRUE(handle.DltMP(dmpo, "app.city").ok());
  const auto& call = Fake::get().dltmp.at(0);
  EXPECT_EQ(call.hMsg, 1001);
  EXPECT_EQ(call.name.text, "app.city");
  EXPECT_EQ(std::string(call.dmpo.StrucId, 4), "DMPO");
  Fake::get().onDltMP = [](XBLONG* cc, XBLONG* rc) {
    *cc = XBCC_FAILED;
    *rc = XBRC_PROPERTY_NOT_AVAILABLE;
  };
  EXPECT_EQ(handle.DltMP(dmpo, "app.city"),
            Error::FromReturn({XBCC_FAILED, XBRC_PROPERTY_NOT_AVAILABLE, "XBDLTMP"}));
}

}  // namespace
}  // namespace zarvo
