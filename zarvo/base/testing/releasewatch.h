// Watches the binding's releases of unmanaged memory and secret storage, for
// tests that check that nothing of a secret is left in memory given back.
//
// While a ReleaseWatch lives, every block released through the glue is
// inspected just before it is freed (after any wipe): the watch counts the
// blocks and those that still hold a non-zero byte anywhere in their usable
// size. The observer installed before is still called. One watch at a time,
// on the test's own thread.
#ifndef ZARVO_TESTING_RELEASEWATCH_H
#define ZARVO_TESTING_RELEASEWATCH_H

#include <malloc.h>

#include <cstddef>
#include <cstdint>

#include "zarvo/base/xbimem.h"

namespace zarvo::xbmtest {

class ReleaseWatch {
 public:
  ReleaseWatch() {
    counts() = Counts();
    previous() = xbiSetReleaseObserver(&ReleaseWatch::observe);
  }
  ~ReleaseWatch() { xbiSetReleaseObserver(previous()); }
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;

  [[nodiscard]] size_t released() const { return counts().released; }
  [[nodiscard]] size_t releasedWithData() const { return counts().withData; }

 private:
  struct Counts {
    size_t released = 0;
    size_t withData = 0;
  };
  static Counts& counts() {
    static Counts c;
    return c;
  }
  static xbiReleaseObserver& previous() {
    static xbiReleaseObserver p = nullptr;
    return p;
  }
  static void observe(const void* p) {
    // Blocks come from calloc: every byte of the usable size was zero when
    // it was handed out.
    const auto* bytes = static_cast<const uint8_t*>(p);
    const size_t n = malloc_usable_size(const_cast<void*>(p));
    bool data = false;
    for (size_t i = 0; i < n; i++) data |= bytes[i] != 0;
    counts().released++;
    if (data) counts().withData++;
    if (previous() != nullptr) previous()(p);
  }
};

}  // namespace zarvo::xbmtest

#endif  // ZARVO_TESTING_RELEASEWATCH_H
