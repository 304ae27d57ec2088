// The small option records and the structures they become: identifier,
// version, the options (with the bit forced in where there is one) and what
// comes back.
#include <gtest/gtest.h>

#include <any>
#include <string>

#include "zarvo/xbiXBBO.h"
#include "zarvo/xbiXBCMHO.h"
#include "zarvo/xbiXBCTLO.h"
#include "zarvo/xbiXBDMHO.h"
#include "zarvo/xbiXBDMPO.h"
#include "zarvo/xbiXBPD.h"
#include "zarvo/xbiXBSMPO.h"
#include "zarvo/xbiXBSRO.h"

namespace zarvo {
namespace {

// What one record's conversion wrote, and what came back of a structure
// whose options the library changed to 0x7000.
struct Converted {
  std::string strucId;
  XBLONG version = 0;
  XBLONG options = 0;
  int32_t optionsBack = -1;  // -1: the record's options are not copied back
};

template <typename R, typename C>
Converted convert(void (*toC)(const R&, C*), void (*fromC)(R&, const C*), int32_t options) {
  R r;
  r.Options = options;
  C c{};
  toC(r, &c);
  Converted out{std::string(c.StrucId, 4), c.Version, c.Options};
  if (fromC != nullptr) {
    c.Options = 0x7000;
    fromC(r, &c);
    out.optionsBack = r.Options;
  }
  return out;
}

TEST(OptionRecordsTest, IdentifierVersionAndOptions) {
  struct Case {
    const char* name;
    Converted got;
    const char* strucId;
    XBLONG options;  // as the library receives 0x11
    int32_t optionsBack;
  } cases[] = {
      {"begin", convert(internal::copyBOtoC, internal::copyBOfromC, 0x11), "BO  ", 0x11, 0x7000},
      {"create handle", convert(internal::copyCMHOtoC, internal::copyCMHOfromC, 0x11), "CMHO", 0x11,
       0x7000},
      {"delete handle", convert(internal::copyDMHOtoC, internal::copyDMHOfromC, 0x11), "DMHO", 0x11,
       0x7000},
      {"delete property", convert<XBDMPO, ::XBDMPO>(internal::copyDMPOtoC, nullptr, 0x11), "DMPO",
       0x11, -1},
      {"set property", convert<XBSMPO, ::XBSMPO>(internal::copySMPOtoC, nullptr, 0x11), "SMPO",
       0x11, -1},
      {"control", convert<XBCTLO, ::XBCTLO>(internal::copyCTLOtoC, nullptr, 0x11), "CTLO",
       0x11 | XBCTLO_FAIL_IF_QUIESCING, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.strucId, c.strucId);
    EXPECT_EQ(c.got.version, 1);
    EXPECT_EQ(c.got.options, c.options);
    EXPECT_EQ(c.got.optionsBack, c.optionsBack);
  }
}

TEST(OptionRecordsTest, ControlOptionsKeepTheConnectionArea) {
  XBCTLO r;
  int area = 0;
  r.ConnectionArea = &area;
  ::XBCTLO c{};
  c.ConnectionArea = &c;  // anything: the conversion must clear it
  internal::copyCTLOtoC(r, &c);
  EXPECT_EQ(c.ConnectionArea, nullptr) << "the area stays with the binding";
  EXPECT_EQ(std::any_cast<int*>(r.ConnectionArea), &area);
}

TEST(OptionRecordsTest, SubscriptionRequestOptions) {
  XBSRO r;
  r.Options = 0;
  ::XBSRO c{};
  internal::copySROtoC(r, &c);
  EXPECT_EQ(std::string(c.StrucId, 4), "SRO ");
  EXPECT_EQ(c.Version, 1);
  EXPECT_EQ(c.Options, XBSRO_FAIL_IF_QUIESCING);
  c.NumPubs = 3;
  internal::copySROfromC(r, &c);
  EXPECT_EQ(r.Options, XBSRO_FAIL_IF_QUIESCING) << "the caller's record holds the bit too";
  EXPECT_EQ(r.NumPubs, 3);
}

TEST(OptionRecordsTest, PropertyDescriptorGoesInWhole) {
  XBPD r;
  r.Options = 1;
  r.Support = XBPD_SUPPORT_REQUIRED;
  r.Context = XBPD_USER_CONTEXT;
  r.CopyOptions = 0x16;
  ::XBPD c{};
  internal::copyPDtoC(r, &c);
  EXPECT_EQ(std::string(c.StrucId, 4), "PD  ");
  EXPECT_EQ(c.Version, 1);
  EXPECT_EQ(c.Options, 1);
  EXPECT_EQ(c.Support, XBPD_SUPPORT_REQUIRED);
  EXPECT_EQ(c.Context, XBPD_USER_CONTEXT);
  EXPECT_EQ(c.CopyOptions, 0x16);
}

}  // namespace
}  // namespace zarvo
