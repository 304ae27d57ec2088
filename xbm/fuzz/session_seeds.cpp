// Writes the seed corpus of the session fuzz target: connections that
// connect and then make every kind of request.
#include <vector>

#include "seeds.h"
#include "xbmc.h"

namespace {

using xbmfuzz::Bytes;
using xbwire::Op;

Bytes Connect() {
  xbwire::Writer w;
  w.Start(Op::kConnect);
  for (const char* s : {"QM1", "fuzz", "tester"}) w.Str(s);
  w.I32(1);
  w.I32(0);
  w.U8(1);
  w.Str("app");
  w.Str("password");
  w.Str("");
  return xbmfuzz::FrameOf(w);
}

// The pattern "AXB.*" goes into every open, though it matters for the model queue, where it is the
// model for the name of the dynamic queue.
Bytes Open(const char* name, int32_t options) {
  xbwire::Writer w;
  w.Start(Op::kOpen);
  w.I32(XBOT_Q);
  for (const char* s : {name, "", "AXB.*", ""}) w.Str(s);
  w.I32(options);
  return xbmfuzz::FrameOf(w);
}

void Md(xbwire::Writer& w) {
  // Writes 0, XBMT_DATAGRAM, XBEI_UNLIMITED, 0, 0, 0: the index picks out the second and third
  // integers, which follow the order report, type, expiry of XBMD.
  for (int i = 0; i < 6; ++i) w.I32(i == 1 ? XBMT_DATAGRAM : (i == 2 ? XBEI_UNLIMITED : 0));
  w.Str("XBSTR");
  w.I32(0);
  w.I32(0);
  const uint8_t id[24] = {};
  w.Bytes(id, 24);
  w.Bytes(id, 24);
  w.I32(0);
  for (int i = 0; i < 3; ++i) w.Str("");
  w.I32(0);
  for (int i = 0; i < 3; ++i) w.Str("");
}

Bytes Put(int32_t hobj) {
  xbwire::Writer w;
  w.Start(Op::kPut);
  w.I32(hobj);
  Md(w);
  w.I32(XBPMO_NO_SYNCPOINT);
  w.Str("hello");
  // One property follows as name, type and value; the count must match the number of such triples.
  w.I32(1);
  w.Str("XBTopicString");
  w.I32(XBTYPE_STRING);
  w.Str("a/b");
  return xbmfuzz::FrameOf(w);
}

Bytes Get(int32_t hobj, int32_t options) {
  xbwire::Writer w;
  w.Start(Op::kGet);
  w.I32(hobj);
  const uint8_t id[24] = {};
  w.Bytes(id, 24);
  w.Bytes(id, 24);
  w.I32(options);
  w.I32(0);
  w.I32(XBMO_MATCH_MSG_ID | XBMO_MATCH_CORREL_ID);
  w.I32(1024);
  w.U8(1);
  return xbmfuzz::FrameOf(w);
}

Bytes Inq(int32_t hobj) {
  xbwire::Writer w;
  w.Start(Op::kInq);
  w.I32(hobj);
  const int32_t sel[] = {XBIA_CURRENT_Q_DEPTH, XBCA_Q_NAME};
  w.I32List(sel);
  // Room for the answer to the two selectors: one integer for the depth and 48 characters for the
  // queue name, the width of XBCHAR48.
  w.I32(1);
  w.I32(48);
  return xbmfuzz::FrameOf(w);
}

Bytes Set(int32_t hobj) {
  xbwire::Writer w;
  w.Start(Op::kSet);
  w.I32(hobj);
  const int32_t sel[] = {XBIA_INHIBIT_PUT};
  const int32_t val[] = {0};
  // Selectors and values are separate lists paired by position; the one selector is an integer
  // attribute, so the character data stays empty.
  w.I32List(sel);
  w.I32List(val);
  w.Str("");
  return xbmfuzz::FrameOf(w);
}

Bytes Sub(const char* topic, int32_t options) {
  xbwire::Writer w;
  w.Start(Op::kSub);
  w.I32(options);
  w.Str("");
  w.Str(topic);
  w.Str("FUZZ.SUB");
  w.Str("");
  const uint8_t id[24] = {};
  w.Bytes(id, 24);
  w.I32(XBPRI_PRIORITY_AS_PUBLISHED);
  w.I32(0);
  return xbmfuzz::FrameOf(w);
}

// For requests whose body is integers only; without ints the frame holds just the operation.
Bytes Simple(Op op, std::vector<int32_t> ints = {}) {
  xbwire::Writer w;
  w.Start(op);
  for (int32_t v : ints) w.I32(v);
  return xbmfuzz::FrameOf(w);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t in = XBOO_INPUT_SHARED | XBOO_INQUIRE | XBOO_SET;
  // The frames are fixed before any reply exists, so handles are literals: in the third seed Put
  // uses 1 for the first open, and Get, Inq and Set use 2 for the second. Inserting or moving an
  // open changes what later numbers refer to.
  std::vector<Bytes> seeds = {
      Connect(),
      xbmfuzz::Join({Connect(), Simple(Op::kPing), Simple(Op::kDisconnect)}),
      xbmfuzz::Join({Connect(), Open("SYSTEM.DEFAULT.LOCAL.QUEUE", XBOO_OUTPUT), Put(1),
                     Open("SYSTEM.DEFAULT.LOCAL.QUEUE", in), Get(2, XBGMO_NO_WAIT), Inq(2), Set(2),
                     Simple(Op::kClose, {1, 0}), Simple(Op::kDisconnect)}),
      xbmfuzz::Join({Connect(), Open("SYSTEM.DEFAULT.MODEL.QUEUE", XBOO_INPUT_EXCLUSIVE),
                     Sub("a/#", XBSO_CREATE | XBSO_MANAGED), Simple(Op::kSubRq, {2, 1}),
                     Simple(Op::kBegin), Open("SYSTEM.DEFAULT.LOCAL.QUEUE", XBOO_OUTPUT), Put(3),
                     Simple(Op::kBackout), Simple(Op::kCommit)}),
      xbmfuzz::Join({Connect(), Open("SYSTEM.DEFAULT.LOCAL.QUEUE", XBOO_BROWSE),
                     Get(1, XBGMO_BROWSE_FIRST), Get(1, XBGMO_BROWSE_NEXT)}),
  };
  return xbmfuzz::WriteSeeds(argc, argv, seeds);
}
