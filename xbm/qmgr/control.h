// control.h - the verbs of the control command xbqmctl: one handler per
// verb of the core, then the verbs that services registered.
#ifndef XBM_QMGR_CONTROL_H
#define XBM_QMGR_CONTROL_H

#include <atomic>
#include <string>
#include <vector>

#include "qmgr.h"

namespace xbqm {

// Runs one control request (the verb and its arguments). The verb "end"
// sets *endRequested and sends this process SIGTERM. Runs with no lock held.
ControlResult RunControl(QueueManagerCore& core, std::atomic<bool>* endRequested,
                         const std::vector<std::string>& args);

}  // namespace xbqm

#endif  // XBM_QMGR_CONTROL_H
