// The attribute inquiries behind RediscoverAttributes: for the kinds that
// keep a table of object facts (channels and AMQP channels), they ask the
// queue manager for the attributes of the objects that match a pattern list
// and fill a table, marking each object found as existing.
#ifndef XBMETRIC_ATTRIBUTES_H
#define XBMETRIC_ATTRIBUTES_H

#include <string>

#include "xbmetric/xbif.h"
#include "zarvo/base/xbierror.h"

namespace xbmetric {

// Fills `table` (given empty) for `kind`, OBJ_CHANNEL or OBJ_AMQP_CHANNEL,
// from the comma-separated `patterns`. Reports only failures to send.
zarvo::Error inquireObjectAttributes(int kind, const std::string& patterns, ObjTable& table);

}  // namespace xbmetric

#endif  // XBMETRIC_ATTRIBUTES_H
