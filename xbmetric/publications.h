// The processing of the publications that the resource subscriptions
// deliver to the publication reply queue: each becomes element values of
// the current connection's model.
//
// Every operation works on the current connection (globals.h); the caller
// serialises all calls.
#ifndef XBMETRIC_PUBLICATIONS_H
#define XBMETRIC_PUBLICATIONS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "xbmetric/status.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbiresult.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

// Reads every publication waiting on the publication reply queue and stores
// its element values in the model under "@self", the queue's name or
// "@NATIVEHA@" and the replica's name. Each call is one pass: an object's
// first publication of a type in a pass replaces the values an earlier pass
// left for it, and the delta elements of the pass's later publications of
// it add up. Values of objects without publications in the pass stay.
// A pass that finds the queue full (it reads as many publications as the
// queue's maximum depth) logs one error line naming the queue and its depth:
// publications beyond it were not delivered.
zarvo::Error ProcessPublications();
// The next publication on the publication reply queue, without waiting, in
// the shared receive buffer, which grows (to at most `largest` bytes) until
// the publication fits; a longer one is taken off the queue and skipped
// with a warning. The bytes are valid until the next receive.
zarvo::Result<std::span<const uint8_t>> receivePublication(size_t largest = kLargestMessage);
// Starts a pass (ProcessPublications does).
void beginPublicationPass();
// Forgets the values of objects that are gone: queues no longer in
// queueObjects, and objects without a publication since the previous call.
// RediscoverAndSubscribe calls it.
void forgetPublishedValuesGone();
// Applies one decoded publication to the current model, in the current pass.
void applyPublication(const std::vector<zarvo::PCFParameter>& params);
void applyPublication(std::span<const zarvo::PCFRecord> params);

}  // namespace xbmetric

#endif  // XBMETRIC_PUBLICATIONS_H
