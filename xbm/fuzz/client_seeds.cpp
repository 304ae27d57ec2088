// Writes the seed corpus of the client fuzz target: the answers a queue
// manager gives to the verbs of the target, in their order, succeeding and
// failing.
#include <vector>

#include "descriptors.h"
#include "seeds.h"
#include "xbmc.h"

namespace {

using xbmfuzz::Bytes;
using xbwire::Op;

// Every reply begins with this pair. The completion code follows from the reason, so the two
// cannot disagree: 0 gives XBCC_OK, any other value gives XBCC_FAILED, and XBCC_WARNING is not
// produced.
void Status(xbwire::Writer& w, int32_t reason) {
  w.I32(reason == 0 ? XBCC_OK : XBCC_FAILED);
  w.I32(reason);
}

xbwire::MsgDesc Md() {
  xbwire::MsgDesc md;
  md.msgType = XBMT_DATAGRAM;
  md.expiry = XBEI_UNLIMITED;
  md.format = "XBSTR";
  md.msgId[0] = 1;
  md.putApplName = "fuzz";
  md.putDate = "20260101";
  md.putTime = "12000000";
  return md;
}

// Builds one reply per verb with a single writer, which works because FrameOf copies the bytes out
// before the next Start. The order matters, since main joins the frames into one stream.
std::vector<Bytes> Replies(int32_t reason) {
  std::vector<Bytes> out;
  xbwire::Writer w;
  w.Start(Op::kOpen);
  Status(w, reason);
  w.I32(5);
  w.Str("");
  xbwire::WriteResolved(w, {"APP.Q", "QM1", "", XBOT_Q});
  out.push_back(xbmfuzz::FrameOf(w));
  for (Op op : {Op::kPut, Op::kPut1}) {
    w.Start(op);
    Status(w, reason);
    xbwire::WriteMsgDesc(w, Md());
    xbwire::WriteResolved(w, {"APP.Q", "QM1", "", XBOT_Q});
    out.push_back(xbmfuzz::FrameOf(w));
  }
  w.Start(Op::kGet);
  Status(w, reason);
  w.I32(7);
  // This flag tells whether a message follows. A failed get sends 0 and ends here, while the other
  // replies keep their full body whatever the reason.
  w.U8(reason == 0 ? 1 : 0);
  if (reason == 0) {
    xbwire::WriteMsgDesc(w, Md());
    w.Str("message");
    struct Prop {
      std::string name;
      int32_t type;
      std::vector<uint8_t> value;
    };
    xbwire::WriteProperties(w, std::vector<Prop>{{"XBTopicString", XBTYPE_STRING, {'a'}}});
    w.Str("APP.Q");
  }
  out.push_back(xbmfuzz::FrameOf(w));
  w.Start(Op::kInq);
  Status(w, reason);
  const int32_t ints[] = {3, 5000};
  w.I32List(ints);
  w.Str(std::string(48, 'Q'));
  out.push_back(xbmfuzz::FrameOf(w));
  w.Start(Op::kSet);
  Status(w, reason);
  out.push_back(xbmfuzz::FrameOf(w));
  w.Start(Op::kSub);
  Status(w, reason);
  w.I32(6);
  w.I32(7);
  w.Str("a/b");
  out.push_back(xbmfuzz::FrameOf(w));
  w.Start(Op::kSubRq);
  Status(w, reason);
  w.I32(1);
  out.push_back(xbmfuzz::FrameOf(w));
  for (Op op : {Op::kBegin, Op::kCommit, Op::kBackout, Op::kClose, Op::kDisconnect}) {
    w.Start(op);
    Status(w, reason);
    out.push_back(xbmfuzz::FrameOf(w));
  }
  return out;
}

}  // namespace

// Gives seed-0 with all thirteen replies succeeding, seed-1 with the same thirteen failing, and
// seed-2 with the successful open reply alone.
int main(int argc, char** argv) {
  return xbmfuzz::WriteSeeds(
      argc, argv,
      {xbmfuzz::Join(Replies(0)), xbmfuzz::Join(Replies(XBRC_NOT_AUTHORIZED)), Replies(0).front()});
}
