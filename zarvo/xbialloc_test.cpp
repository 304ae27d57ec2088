// Allocation counts of the get path of the binding: this program replaces
// the global operator new and delete with counting ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "zarvo/testing/xbmfake.h"
#include "zarvo/xbi.h"
#include "zarvo/xbiXBGMO.h"
#include "zarvo/xbiXBMD.h"

namespace {
std::atomic<long> allocations{0};

void* counted(size_t n) {
  allocations++;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) {
  return counted(n);
}
void* operator new[](size_t n) {
  return counted(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace zarvo {
namespace {

using xbmtest::Fake;
using xbmtest::fillField;

// A reply as a command server sends it: every text field longer than a
// string holds without storage of its own.
void fillReply(::XBMD* md, ::XBGMO* gmo) {
  std::memcpy(md->Format, "XBADMIN ", 8);
  fillField(md->ReplyToQ, "SYSTEM.ADMIN.COMMAND.REPLY.QUEUE.OF.QM1");
  fillField(md->ReplyToQMgr, "QUEUE.MANAGER.WITH.A.LONG.NAME");
  fillField(md->UserIdentifier, "xbmuser");
  fillField(md->ApplIdentityData, "identity data of the application");
  fillField(md->PutApplName, "the command server of QM1");
  fillField(md->PutDate, "20270102");
  fillField(md->PutTime, "20150000");
  fillField(md->ApplOriginData, "orig");
  md->MsgId[0] = 0x11;
  md->CorrelId[0] = 0x22;
  fillField(gmo->ResolvedQName, "SYSTEM.ADMIN.COMMAND.REPLY.QUEUE.OF.QM1");
}

TEST(GetAllocations, AGetIntoRecordsKeptFromTheLastOneAllocatesNothing) {
  Fake::get().reset();
  Fake::get().gets.reserve(64);
  Fake::get().onGet = [](::XBMD* md, ::XBGMO* gmo, XBLONG, uint8_t*, XBLONG* length, XBLONG*,
                         XBLONG*) {
    fillReply(md, gmo);
    *length = 4;
  };
  XBQueueManager qMgr;
  qMgr.hConn = 4;
  XBObject queue;
  queue.hObj = 12;
  queue.qMgr = &qMgr;
  std::vector<uint8_t> buffer(64);
  std::vector<uint8_t> correlId(24, 0x22);
  XBMD md;
  XBGMO gmo;
  // The first get gives the records room for what comes back.
  auto get = [&] {
    ResetXBMD(md).CorrelId = correlId;
    ResetXBGMO(gmo).MatchOptions = XBMO_MATCH_CORREL_ID;
    ASSERT_TRUE(queue.Get(md, gmo, buffer).ok());
  };
  get();
  const long before = allocations;
  for (int i = 0; i < 10; i++) get();
  EXPECT_EQ(allocations - before, 0);
  EXPECT_EQ(md.ReplyToQ, "SYSTEM.ADMIN.COMMAND.REPLY.QUEUE.OF.QM1");
  EXPECT_EQ(md.PutApplName, "the command server of QM1");
  EXPECT_EQ(gmo.ResolvedQName, "SYSTEM.ADMIN.COMMAND.REPLY.QUEUE.OF.QM1");
}

}  // namespace
}  // namespace zarvo
