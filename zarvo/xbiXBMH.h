// A message handle: the library's handle of a set of message properties,
// with the connection it was created on, and the verbs on its properties.
//
// A handle goes into a put's options (the properties travel with the
// message) or a get's options (the message's properties land in it). Like
// the other records it is a small value; a copy refers to the same library
// handle.
#ifndef ZARVO_XBIXBMH_H
#define ZARVO_XBIXBMH_H

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbiresult.h"
#include "zarvo/xbiXBDMHO.h"
#include "zarvo/xbiXBDMPO.h"
#include "zarvo/xbiXBIMPO.h"
#include "zarvo/xbiXBPD.h"
#include "zarvo/xbiXBSMPO.h"

namespace zarvo {

struct XBQueueManager;

// The value of a message property, by its property type: none XBTYPE_NULL,
// bool XBTYPE_BOOLEAN, int8_t and uint8_t XBTYPE_INT8, int16_t XBTYPE_INT16,
// int32_t XBTYPE_INT32, int64_t XBTYPE_INT64, float XBTYPE_FLOAT32, double
// XBTYPE_FLOAT64, a text XBTYPE_STRING and bytes XBTYPE_BYTE_STRING. The
// unsigned integers wider than 8 bits have no property type: SetMP refuses
// them, and InqMP never returns them.
using XBPropertyValue =
    std::variant<std::monostate, bool, int8_t, uint8_t, int16_t, int32_t, int64_t, float, double,
                 std::string, std::vector<uint8_t>, uint16_t, uint32_t, uint64_t>;

// One property as InqMP returns it: its name and its value of the returned
// type (none for a type the binding does not know).
struct XBProperty {
  std::string name;
  XBPropertyValue value;
};

struct XBMessageHandle {
  int64_t hMsg = 0;                // set by the library; 0 is no handle
  XBQueueManager* qMgr = nullptr;  // not owned

  // On success the handle becomes 0.
  Error DltMH(XBDMHO& dmho);
  // Sets the property `name` to `value`, of the type the value's type
  // gives. A value without a property type is refused with
  // XBRC_PROPERTY_TYPE_ERROR, the library not called.
  Error SetMP(const XBSMPO& smpo, std::string_view name, const XBPD& pd,
              const XBPropertyValue& value);
  // The first property whose name matches `name` ("%" at its end matches
  // any rest; XBIMPO_INQ_NEXT in the options continues after the last one
  // returned): its name, also in impo.ReturnedName, and its value. None on
  // failure; a warning comes with the property. Up to 1024 bytes of value
  // are asked for.
  Result<XBProperty> InqMP(XBIMPO& impo, const XBPD& pd, std::string_view name);
  Error DltMP(const XBDMPO& dmpo, std::string_view name);
};

}  // namespace zarvo

#endif  // ZARVO_XBIXBMH_H
