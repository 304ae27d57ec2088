// A message handle: the library's handle of a set of message properties,
// with the connection it was created on.
#ifndef ZARVO_XBIXBMH_H
#define ZARVO_XBIXBMH_H

#include <cstdint>

namespace zarvo {

struct XBQueueManager;

struct XBMessageHandle {
  int64_t hMsg = 0;                // set by the binding; 0 is no handle
  XBQueueManager* qMgr = nullptr;  // not owned
};

}  // namespace zarvo

#endif  // ZARVO_XBIXBMH_H
